#include "App/Control/AgentControl.h"
#include "App/Model/DevicesModel.h"
#include "App/Shell/Main/AppModelParts.h"
#include "App/Shell/Main/AppParts.h"
#include "App/Shell/ViewModel/DevicesShellModel.h"
#include "App/Shell/Views/DeviceInfoPane.h"
#include "App/Shell/Views/QtMainExecutor.h"
#include "App/Shell/Views/StageWindow.h"
#include "AppHome.h"
#include "QtTestApp.h"
#include "Runtime/Executors.h"
#include "Runtime/Settings.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdlib.h>

namespace obrisk {
namespace {

using test::qtApplication;
using test::settle;

// The window app's parts in this process, on the offscreen platform: the central model with its
// agent control (not started) and the stage window with what it hosts.
struct WindowPartsTest : ::testing::Test {
    WindowPartsTest() { qtApplication(); }

    // The app's folders in a private home, named before anything reads them.
    static void SetUpTestSuite() {
        static testing::AppHome home;
        for (const auto& [name, value] : home.environment()) {
            if (name.starts_with("XDG_") || name == "HOME") {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }

    // The stage window's top-level children titled `title`, shown.
    QWidget* shownWindow(const QString& title) const {
        for (QWidget* child : parts.stage()->findChildren<QWidget*>()) {
            if (child->isWindow() && child->isVisible() && child->windowTitle() == title) {
                return child;
            }
        }
        return nullptr;
    }

    ExecutorPool control{AgentControl::controlThreads};
    QtMainExecutor main;
    MemorySettings settings;
    AppModelParts model{main, settings, control.executor(), {.headless = false}};
    WindowParts parts{main, settings, model};
};

TEST_F(WindowPartsTest, SendFeedbackOpensItsSheetOverTheStageWindow) {
    parts.makeStageWindow({460, 900});
    parts.orderStageWindow(AppShellParts::Order::front);
    settle();
    EXPECT_EQ(shownWindow(QStringLiteral("Send Feedback")), nullptr);

    model.shell().openFeedback(); // what the Help menu and the crash notice call
    settle(50);
    QWidget* sheet = shownWindow(QStringLiteral("Send Feedback"));
    ASSERT_NE(sheet, nullptr);
    test::screenshot(*sheet, QStringLiteral("stage-send-feedback"));

    model.devices().liveStatus().showsReport.set(false);
    settle(50);
    EXPECT_EQ(shownWindow(QStringLiteral("Send Feedback")), nullptr);

    // The live panel's Device Info: the dialog shows until its Done.
    model.shell().showDeviceInfo();
    settle(50);
    QWidget* info = shownWindow(QStringLiteral("Device Info"));
    ASSERT_NE(info, nullptr);
    auto* pane = info->findChild<DeviceInfoPane*>();
    ASSERT_NE(pane, nullptr);
    test::screenshot(*info, QStringLiteral("stage-device-info"));
    pane->done()->click();
    settle(50);
    EXPECT_FALSE(model.shell().deviceInfoShown().get());
    EXPECT_EQ(shownWindow(QStringLiteral("Device Info")), nullptr);
}

} // namespace
} // namespace obrisk
