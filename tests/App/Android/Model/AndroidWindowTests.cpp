// The window app's parts in this process (offscreen platform) with the app's Android makers: the
// testbed Android device selected on the stage goes live through the agent and its picture shows in
// the stage window's widget view.

#include "AndroidTestbedBridge.h"
#include "App/Android/AndroidAgentBackend.h"
#include "App/Android/Views/AndroidVideoView.h"
#include "App/Android/Views/AndroidWidgetView.h"
#include "App/Control/AgentControl.h"
#include "App/Model/DevicesModel.h"
#include "App/Model/ModelFixture.h"
#include "App/Shell/Main/AppModelParts.h"
#include "App/Shell/Main/AppParts.h"
#include "App/Shell/Views/QtMainExecutor.h"
#include "App/Shell/Views/StageWindow.h"
#include "AppHome.h"
#include "QtTestApp.h"
#include "Runtime/Executors.h"
#include "Runtime/Settings.h"

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <set>

#include <stdlib.h>
#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct AndroidWindowTest : ::testing::Test {
    AndroidWindowTest() { test::qtApplication(); }

    // The app's folders (and its reservation store) in a private home, named before anything reads
    // them.
    static void SetUpTestSuite() {
        static testing::AppHome home;
        for (const auto& [name, value] : home.environment()) {
            if (name.starts_with("XDG_") || name == "HOME") {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }

    // Handles the application's events until `done`, within `limit`.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    void run(boost::asio::awaitable<void> work, std::chrono::milliseconds limit = 120s) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        ASSERT_TRUE(runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, limit));
        future.get();
    }
    std::shared_ptr<DeviceBackend> backend(const std::string& id) const {
        const auto& sessions = model.devices().sessions();
        auto session = sessions.find(id);
        return session == sessions.end() ? nullptr : session->second.backend;
    }

    testbed::AdbdHarness device{"TBWIN" + std::to_string(::getpid())};
    modeltest::FakeTools sdk;
    Tools tools{sdk.paths()};
    AdbRoutes routes;
    ExecutorPool control{AgentControl::controlThreads};
    QtMainExecutor main;
    MemorySettings settings;
    AppModelParts model{main,
                        settings,
                        control.executor(),
                        {.headless = false, .android = [this](AndroidBackendOptions& android) {
                             test::writeTestbedBridge(device, sdk.adb);
                             modeltest::writeScript(sdk.emulator, "exit 0\n"); // no AVDs
                             auto log = android.connectionLog;
                             android = test::testbedAndroidOptions(main, tools, routes, log);
                             WindowParts::showAndroid(main, android);
                         }}};
    WindowParts parts{main, settings, model};
};

TEST_F(AndroidWindowTest, ThePhoneShowsItsPictureOnTheStage) {
    // As the app's launch makes them.
    parts.makeStageWindow({460, 900});
    parts.makeFollower();
    parts.makeModeController();
    parts.makeDeviceWindows();
    parts.orderStageWindow(AppShellParts::Order::front);
    DevicesModel& devices = model.devices();
    run(devices.refresh());
    const std::string id = "android:" + device.serial();
    auto rows = devices.targets.get();
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const DeviceTarget& target) { return target.id == id; });
    ASSERT_NE(row, rows.end()) << devices.androidIssue.get().value_or("")
                               << devices.notice.get().value_or("");

    devices.select(*row);
    ASSERT_TRUE(runUntil([&] { return backend(id) && !devices.isBusy(); }, 180s));
    auto phone = std::dynamic_pointer_cast<AndroidAgentBackend>(backend(id));
    ASSERT_TRUE(phone);
    auto view = std::dynamic_pointer_cast<AndroidWidgetView>(phone->view());
    ASSERT_TRUE(view) << "a window shows the phone's widget view";
    ASSERT_TRUE(runUntil([&] { return view->widget()->isVisible() && view->videoSize(); }, 60s))
        << "the stage mounts it";
    // Decoded pictures are painted in the stage: the phone's screen, not one colour.
    AndroidVideoView* video = view->host()->video();
    // Prepared at the size it is shown at, though the stage laid the view out after the picture came.
    auto sharp = [&] {
        return video->paintedFrames() >= 1 &&
               video->shownPicture().width() >=
                   std::lround(video->screenRect().width() * video->contentsScale());
    };
    bool painted = runUntil(sharp, 60s);
    test::screenshot(*parts.stage(), QStringLiteral("stage-android-phone"));
    ASSERT_TRUE(painted);
    std::set<QRgb> colours;
    QImage picture = video->shownPicture();
    for (int y = 0; y < picture.height(); y += 5) {
        for (int x = 0; x < picture.width(); x += 5) {
            colours.insert(picture.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 3u);

    run(devices.disconnect(id));
    EXPECT_FALSE(devices.sessions().contains(id));
    EXPECT_EQ(device.adb({"-s", device.token(), "shell", "pgrep -f -- --sid="}).out, "");
}

} // namespace
} // namespace obrisk
