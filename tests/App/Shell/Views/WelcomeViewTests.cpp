#include "App/Shell/Views/WelcomeView.h"

#include "App/Kit/PaneButton.h"

#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::FakeShellModel;
using test::qtApplication;
using test::settle;

TEST(WelcomeView, TheHintAndTheCrashNoticeFollowTheModel) {
    qtApplication();
    FakeShellModel model;
    WelcomeView view(model, model, model, model);
    view.resize(700, 600);
    view.show();
    settle();
    EXPECT_EQ(view.hint()->text(),
              QStringLiteral("Plug in an iPhone, iPad or Android phone, or pair one over Wi-Fi."));
    EXPECT_FALSE(view.crashNotice()->isVisible()); // absent, taking no room
    EXPECT_FALSE(view.deviceList()->isVisible()) << "no empty list under the hint";

    model.rows = {shell::DeviceTarget::make("sim:A", shell::DeviceKind::simulator, "A", "iPhone 14", "",
                                            DeviceAvailability::ready())};
    model.crashPending = true;
    model.changed();
    settle();
    EXPECT_EQ(view.hint()->text(), QStringLiteral("Choose a device to open it on this computer."));
    ASSERT_TRUE(view.crashNotice()->isVisible());
    EXPECT_TRUE(view.crashNotice()
                    ->findChild<QLabel*>(QStringLiteral("CrashMessage"))
                    ->text()
                    .contains(QStringLiteral("quit unexpectedly")));

    view.crashNotice()->findChild<QPushButton*>(QStringLiteral("SaveReport"))->click();
    EXPECT_TRUE(model.logged("openFeedback"));
    view.crashNotice()->findChild<QPushButton*>(QStringLiteral("Dismiss"))->click();
    settle();
    EXPECT_FALSE(view.crashNotice()->isVisible());
    EXPECT_FALSE(model.crashNoticePending());
}

// The notice is a warning sign, the sentence, "Save Report…" and a close glyph, on a capsule:
// its rounded ends leave the card's own colour in the row's corners.
TEST(WelcomeView, TheCrashNoticeIsAWarningOnACapsuleClosedByAGlyph) {
    qtApplication();
    FakeShellModel model;
    model.crashPending = true;
    WelcomeView view(model, model, model, model);
    view.resize(700, 600);
    view.show();
    settle();
    QWidget* notice = view.crashNotice();
    ASSERT_TRUE(notice->isVisible());
    auto* dismiss = notice->findChild<PaneButton*>(QStringLiteral("Dismiss"));
    ASSERT_TRUE(dismiss);
    EXPECT_EQ(dismiss->text(), QString()) << "a glyph, not a word";
    EXPECT_EQ(dismiss->symbol(), QStringLiteral("xmark"));
    EXPECT_EQ(dismiss->toolTip(), QStringLiteral("Dismiss"));
    EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Dismiss"));
    auto* save = notice->findChild<PaneButton*>(QStringLiteral("SaveReport"));
    ASSERT_TRUE(save);
    EXPECT_EQ(save->kind(), PaneButton::Kind::secondary);
    auto* sign = notice->findChild<QLabel*>(QStringLiteral("WarningSign"));
    ASSERT_TRUE(sign);
    EXPECT_LT(sign->geometry().right(), notice->findChild<QLabel*>(QStringLiteral("CrashMessage"))->x())
        << "the sign comes first";

    QImage shot = test::screenshot(view, QStringLiteral("welcome-crash-notice"));
    const QRect row(notice->mapTo(&view, QPoint(0, 0)), notice->size());
    auto at = [&](QPoint point) { return shot.pixelColor(point); };
    const QColor card = at(row.topLeft() + QPoint(row.width() / 2, -4));
    const QColor corner = at(row.topLeft() + QPoint(1, 1));
    const QColor inside = at(QPoint(row.left() + row.height() / 2, row.top() + 2));
    auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    EXPECT_LE(distance(corner, card), 6) << "the corner lies outside the capsule";
    EXPECT_GT(distance(inside, card), 6) << "the capsule is tinted";
    int orange = 0;
    for (int y = 0; y < sign->height(); ++y) {
        for (int x = 0; x < sign->width(); ++x) {
            QColor pixel = at(sign->mapTo(&view, QPoint(x, y)));
            orange += pixel.red() > 200 && pixel.green() > 90 && pixel.green() < 190 && pixel.blue() < 90;
        }
    }
    EXPECT_GT(orange, 10) << "an orange warning sign";
}

TEST(WelcomeView, TheDeviceListUnderTheHintOpensTheDeviceClicked) {
    qtApplication();
    FakeShellModel model;
    model.rows = {shell::DeviceTarget::make("sim:A", shell::DeviceKind::simulator, "A", "iPhone 16",
                                            "iOS 18.2", DeviceAvailability::ready()),
                  shell::DeviceTarget::make("android:R5", shell::DeviceKind::androidPhone, "R5", "Pixel 9",
                                            "Android 15", DeviceAvailability::ready())};
    WelcomeView view(model, model, model, model);
    view.resize(460, 640);
    view.show();
    settle();
    DeviceListColumn* list = view.deviceList();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->height(), list->contentHeight()) << "two kinds, two rows";
    std::optional<QRect> pixel = list->rowRect("android:R5");
    ASSERT_TRUE(pixel);
    QTest::mouseClick(list, Qt::LeftButton, {}, pixel->center());
    EXPECT_TRUE(model.logged("select android:R5"));
    test::screenshot(view, QStringLiteral("welcome-devices"));
}

} // namespace
} // namespace obrisk
