#include "App/Shell/Views/StatusMenu.h"

#include "App/Shell/ViewModel/FakeShellModel.h"
#include "QtTestApp.h"
#include "Runtime/Settings.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::FakeShellModel;
using test::qtApplication;

QAction* item(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) {
            return action;
        }
    }
    return nullptr;
}

TEST(StatusMenu, ItemsShowTheWindowOpenTheirPlaceToggleKeepRunningAndQuit) {
    qtApplication();
    FakeShellModel model;
    model.devicesShown = false;
    MemorySettings settings;
    int shown = 0;
    int quits = 0;
    StatusMenu status(
        model, model, settings, [&] { ++shown; }, [&] { ++quits; });
    QMenu& menu = status.menu();

    QStringList titles;
    for (QAction* action : menu.actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(titles, (QStringList{"Open Obrisk Devices", "Devices / Setup", "Connect an Agent", "-",
                                   "Keep Running in Menu Bar", "-", "Quit Obrisk Devices"}));

    item(menu, "Open Obrisk Devices")->trigger();
    EXPECT_EQ(shown, 1);
    item(menu, "Devices / Setup")->trigger();
    EXPECT_TRUE(model.showsDevices());
    EXPECT_EQ(shown, 2);
    item(menu, "Connect an Agent")->trigger();
    EXPECT_EQ(shown, 3);

    // The mark follows the setting when the menu opens, also after a change made elsewhere.
    emit menu.aboutToShow();
    EXPECT_FALSE(status.keepRunning()->isChecked());
    status.keepRunning()->trigger();
    EXPECT_EQ(settings.boolean(StatusMenu::keepRunningKey), true);
    settings.setValue(StatusMenu::keepRunningKey, false);
    emit menu.aboutToShow();
    EXPECT_FALSE(status.keepRunning()->isChecked());
    settings.setValue(StatusMenu::keepRunningKey, true);
    emit menu.aboutToShow();
    EXPECT_TRUE(status.keepRunning()->isChecked());

    item(menu, "Quit Obrisk Devices")->trigger();
    EXPECT_EQ(quits, 1);
}

TEST(StatusMenu, TheGlyphIsOpaqueAtItsTipAndFainterAtItsBase) {
    qtApplication();
    QImage glyph = StatusMenu::icon().pixmap(16, 16).toImage();
    ASSERT_EQ(glyph.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(glyph.pixel(8, 3)), 255); // near the tip (top middle)
    EXPECT_EQ(qAlpha(glyph.pixel(1, 1)), 0); // corner: empty
    int base = qAlpha(glyph.pixel(8, 14)); // the fainter base band
    EXPECT_GT(base, 100);
    EXPECT_LT(base, 255);
}

} // namespace
} // namespace obrisk
