#include "App/Shell/Views/WelcomeView.h"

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
    EXPECT_TRUE(
        view.crashNotice()->findChild<QLabel*>()->text().contains(QStringLiteral("quit unexpectedly")));

    view.crashNotice()->findChild<QPushButton*>(QStringLiteral("SaveReport"))->click();
    EXPECT_TRUE(model.logged("openFeedback"));
    view.crashNotice()->findChild<QPushButton*>(QStringLiteral("Dismiss"))->click();
    settle();
    EXPECT_FALSE(view.crashNotice()->isVisible());
    EXPECT_FALSE(model.crashNoticePending());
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
