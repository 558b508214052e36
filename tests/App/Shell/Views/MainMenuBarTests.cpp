#include "App/Shell/Views/MainMenuBar.h"

#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/ViewModel/MainMenu.h"
#include "App/Shell/Views/StageWindow.h"
#include "QtTestApp.h"
#include "Runtime/Settings.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using shell::DeviceKind;
using shell::DeviceTarget;
using shell::HardwareButton;
using test::FakeShellModel;
using test::qtApplication;
using test::settle;

struct MenuBarFixture {
    MenuBarFixture() : stage(settings) {
        model.panes().showsDeveloperTools.set(false);
        bar.validateAll();
        field = new QLineEdit;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(field);
        layout->addWidget(new QLabel(QStringLiteral("stage")));
        stage.setContent(content);
        stage.setMenuBar(bar.bar());
        stage.resize(900, 600);
        stage.show();
        stage.activateWindow();
        EXPECT_TRUE(test::settleUntil([this] { return stage.isActiveWindow(); }));
        // Keys go to the window itself, not the text field, unless a test focuses it.
        stage.setFocus();
        settle();
    }
    MenuHost host() {
        MenuHost host;
        host.mode = [this] { return mode; };
        host.setMode = [this](WindowMode next) {
            mode = next;
            next == WindowMode::full ? stage.becomeFullWindow() : stage.becomeCompact();
        };
        host.editingText = [] {
            return QApplication::focusWidget() != nullptr &&
                   QApplication::focusWidget()->inherits("QLineEdit");
        };
        return host;
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &stage, key,
                        modifiers);
        settle();
    }
    void showLiveAndroid() {
        DeviceTarget phone = DeviceTarget::make("android:1", DeviceKind::androidPhone, "1", "Pixel", "",
                                                DeviceAvailability::ready());
        model.rows = {phone};
        model.selected = phone.id;
        model.live = {phone.id};
        model.shownPhase = shell::ConnectionPhase::live();
        model.pressable = {HardwareButton::home, HardwareButton::back};
    }

    QApplication& app = qtApplication();
    FakeShellModel model;
    WindowMode mode = WindowMode::compact;
    MainMenu menu{model, host()};
    MemorySettings settings;
    StageWindow stage;
    MainMenuBar bar{menu, &stage};
    QLineEdit* field = nullptr;
};

std::string pressed(HardwareButton button) {
    return "press " + std::to_string(static_cast<int>(button));
}

TEST(MainMenuBar, ShortcutsRunTheirCommandOnlyWhileTheModelAllowsIt) {
    MenuBarFixture f;
    // Home (Ctrl+Shift+H) with nothing shown is refused.
    f.key(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(f.model.logged(pressed(HardwareButton::home)));

    // The device comes live without any menu opening: the key is validated anew and runs.
    f.showLiveAndroid();
    f.key(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(f.model.logged(pressed(HardwareButton::home)));
    f.key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(f.model.logged(pressed(HardwareButton::back)));

    // In a text field Ctrl+Backspace edits the text and Back steps aside.
    f.model.log.clear();
    f.field->setText(QStringLiteral("two words"));
    f.field->setFocus();
    f.field->end(false);
    settle();
    f.key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_FALSE(f.model.logged(pressed(HardwareButton::back)));
    EXPECT_EQ(f.field->text(), QStringLiteral("two "));
}

TEST(MainMenuBar, DeveloperItemsAndTheirKeysFollowDeveloperModeChangedElsewhere) {
    MenuBarFixture f;
    QAction* newDevice = f.bar.action("Device", "New Device…");
    ASSERT_NE(newDevice, nullptr);
    EXPECT_FALSE(newDevice->isVisible());
    f.key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(f.model.logged("newDevice"));

    // Turned on by another part of the app: the key answers at once, the menu shows it when opened.
    f.model.panes().showsDeveloperTools.set(true);
    f.key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(f.model.logged("newDevice"));
    QMenu* device = f.bar.bar()->actions().at(2)->menu();
    emit device->aboutToShow();
    EXPECT_TRUE(newDevice->isVisible());

    // The View menu's switch turns them off again.
    QAction* advanced = f.bar.action("View", "Advanced Tools");
    EXPECT_TRUE(advanced->isChecked());
    advanced->trigger();
    EXPECT_TRUE(f.model.logged("developerMode off"));
    EXPECT_FALSE(newDevice->isVisible());
    EXPECT_FALSE(advanced->isChecked());
}

TEST(MainMenuBar, TheGoMenuFollowsTheInventoryAndItsNumberKeysSelect) {
    MenuBarFixture f;
    f.model.rows = {
        DeviceTarget::make("sim:a", DeviceKind::simulator, "a", "iPhone 15", "", DeviceAvailability::ready()),
        DeviceTarget::make("emulator:b", DeviceKind::emulator, "b", "Pixel 8", "",
                           DeviceAvailability::ready())};
    f.bar.rebuildGo();
    QMenu* go = f.bar.bar()->actions().at(MainMenu::goIndex)->menu();
    QStringList titles;
    for (QAction* action : go->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(titles, (QStringList{"Next Device", "Previous Device", "-", "iPhone 15", "Pixel 8"}));
    f.key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(f.model.logged("select emulator:b"));
    f.key(Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_TRUE(f.model.logged("select sim:a"));
    emit go->aboutToShow();
    EXPECT_TRUE(f.bar.action("Go", "iPhone 15")->isChecked());
}

TEST(MainMenuBar, TheBarShowsInFullWindowModeAndItsKeysWorkInBoth) {
    MenuBarFixture f;
    EXPECT_FALSE(f.bar.bar()->isVisible());
    f.key(Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(f.mode, WindowMode::full);
    test::settleUntil([&] { return f.bar.bar()->isVisible(); });
    test::settleLayouts();
    EXPECT_TRUE(f.bar.bar()->isVisible());
    EXPECT_EQ(f.bar.bar()->geometry().top(), 0);
    EXPECT_EQ(f.stage.content()->geometry().top(), f.bar.bar()->geometry().bottom() + 1);
    EXPECT_TRUE(f.bar.action("View", "Full Window")->isChecked());
    test::screenshot(f.stage, QStringLiteral("menu-bar-full"));
}

} // namespace
} // namespace obrisk
