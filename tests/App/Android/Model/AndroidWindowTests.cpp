// The window app's parts in this process (offscreen platform) with the app's Android makers: the
// testbed Android device selected on the stage goes live through the agent and its picture shows in
// the stage window's widget view.

#include "AndroidTestbedBridge.h"
#include "App/Android/Views/AndroidWidgetView.h"
#include "App/Android/Views/EmulatorScreenView.h"
#include "App/Android/Views/EmulatorWidgetView.h"
#include "App/Control/AgentControl.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/StreamVideoView.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelFixture.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/Devices/Views/ConnectDeviceSheet.h"
#include "App/Panels/Network/NetworkDependencies.h"
#include "App/Panels/Network/NetworkTool.h"
#include "App/Shell/Main/AppModelParts.h"
#include "App/Shell/Main/AppParts.h"
#include "App/Shell/Views/StageWindow.h"
#include "AppHome.h"
#include "Devices/Android/Emulator/EmulatorBackend.h"
#include "Devices/Android/Stream/AndroidAgentBackend.h"
#include "QtTestApp.h"
#include "Runtime/Executors.h"
#include "Runtime/Settings.h"
#include "TestPeers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>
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
        home.adoptFolders();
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
    template <class T>
    T run(boost::asio::awaitable<T> work, std::chrono::milliseconds limit = 120s) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        EXPECT_TRUE(runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, limit));
        return future.get();
    }
    // The frame of the first element with that label, as fractions of the screen.
    static std::optional<UnitRect> frameOf(const ControlNode& node, const std::string& label) {
        if (node.label == label) {
            return node.frame;
        }
        for (const auto& child : node.children) {
            if (auto found = frameOf(child, label)) {
                return found;
            }
        }
        return std::nullopt;
    }
    bool focused(const std::string& package) const {
        return device.adb({"-s", device.token(), "shell", "dumpsys window"})
                   .out.find("mCurrentFocus=Window{1 u0 " + package + "/") != std::string::npos;
    }
    // The stage window with what the app's launch makes beside it.
    void showStage() {
        parts.makeStageWindow({460, 900});
        parts.makeFollower();
        parts.makeModeController();
        parts.makeDeviceWindows();
        parts.orderStageWindow(AppShellParts::Order::front);
    }
    // The first shown widget of type W, in any window, that `accepts`.
    template <class W>
    static W* shown(const std::function<bool(W&)>& accepts = [](W&) { return true; }) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            for (QWidget* widget : window->findChildren<QWidget*>()) {
                auto* found = dynamic_cast<W*>(widget);
                if (found && found->isVisible() && accepts(*found)) {
                    return found;
                }
            }
        }
        return nullptr;
    }
    static QPushButton* shownButton(const QString& title) {
        return shown<QPushButton>([&](QPushButton& button) { return button.text() == title; });
    }
    std::shared_ptr<DeviceBackend> backend(const std::string& id) const {
        const auto& sessions = model.devices().sessions().live();
        auto session = sessions.find(id);
        return session == sessions.end() ? nullptr : session->second.backend;
    }

    // As the app quits: the answers of tools still running and the model's last steps reach the loop
    // before the model goes, and what it cancelled as it went ends on the loop before the loop goes.
    ~AndroidWindowTest() override {
        runUntil([this] { return tools.runningCount() == 0 && !model.devices().isBusy(); }, 10s);
    }
    struct LoopDrain {
        ~LoopDrain() {
            runUntil([] { return false; }, 200ms);
        }
    };

    testbed::AdbdHarness device{"TBWIN" + std::to_string(::getpid())};
    modeltest::FakeTools sdk;
    Tools tools{sdk.paths()};
    AdbRoutes routes;
    ExecutorPool control{AgentControl::controlThreads};
    QtMainExecutor main;
    LoopDrain drain;
    MemorySettings settings;
    AppModelParts model{main,
                        settings,
                        control.executor(),
                        {.headless = false,
                         // The network tool reaches the phone through the test's bridge, as the
                         // model's tools do: the machine's own adb would start its default server
                         // and leave it running.
                         .services =
                             [this](DevicesModelServices& services) {
                                 services.network = std::make_shared<NetworkTool>(
                                     main, NetworkDependencies::live(control.executor(), tools));
                             },
                         .android =
                             [this](AndroidBackendOptions& android) {
                                 test::writeTestbedBridge(device, sdk.adb);
                                 modeltest::writeScript(sdk.emulator, "exit 0\n"); // no AVDs
                                 auto log = android.connectionLog;
                                 android = test::testbedAndroidOptions(main, tools, routes, log);
                                 // The stand-ins are sanitised children that a loaded machine can
                                 // keep from drawing a frame for longer than a device's 8 s: a first
                                 // frame gets this test's own bound.
                                 android.firstFrameLimit = std::chrono::minutes(2);
                                 android.emulatorDiscovery = sdk.discovery;
                                 WindowParts::showAndroid(main, android);
                             }}};
    WindowParts parts{main, settings, model};
};

TEST_F(AndroidWindowTest, ThePhoneShowsItsPictureOnTheStage) {
    showStage();
    DevicesModel& devices = model.devices();
    run(devices.inventory().refresh());
    const std::string id = "android:" + device.serial();
    auto rows = devices.inventory().targets.get();
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const DeviceTarget& target) { return target.id == id; });
    ASSERT_NE(row, rows.end()) << devices.inventory().androidIssue.get().value_or("")
                               << devices.shown().notice.get().value_or("");

    devices.selection().select(*row);
    ASSERT_TRUE(runUntil([&] { return backend(id) && !devices.isBusy(); }, 180s));
    auto phone = std::dynamic_pointer_cast<AndroidAgentBackend>(backend(id));
    ASSERT_TRUE(phone);
    auto view = std::dynamic_pointer_cast<AndroidWidgetView>(phone->view());
    ASSERT_TRUE(view) << "a window shows the phone's widget view";
    ASSERT_TRUE(runUntil([&] { return view->widget()->isVisible() && view->videoSize(); }, 60s))
        << "the stage mounts it";
    // Decoded pictures are painted in the stage: the phone's screen, not one colour.
    StreamVideoView* video = view->host()->video();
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

    run(devices.teardown().disconnect(id));
    EXPECT_FALSE(devices.sessions().live().contains(id));
    EXPECT_EQ(device.adb({"-s", device.token(), "shell", "pgrep -f -- --sid="}).out, "");
}

// The person opens the connect-a-phone guide from the device list, picks Android and checks the
// connection: the check reads the inventory through the real debug bridge, which finds the testbed
// phone, and its Open button opens it on the stage.
TEST_F(AndroidWindowTest, TheConnectionCheckFindsTheTestbedPhoneAndOpensIt) {
    showStage();
    QPushButton* connect = nullptr;
    ASSERT_TRUE(runUntil([&] { return (connect = shownButton(QStringLiteral("Connect a Phone…"))); }, 30s))
        << "the device list offers no way to connect a phone";
    connect->click();
    ConnectDeviceSheet* sheet = nullptr;
    ASSERT_TRUE(runUntil([&] { return (sheet = shown<ConnectDeviceSheet>()); }, 10s)) << "no guide opened";
    EXPECT_EQ(sheet->title(), QStringLiteral("Connect a phone"));

    // The phone-type picker's Android option.
    auto* android = shown<QAbstractButton>([&](QAbstractButton& option) {
        return sheet->isAncestorOf(&option) && option.text() == QStringLiteral("Android");
    });
    ASSERT_TRUE(android);
    QTest::mouseClick(android, Qt::LeftButton);
    ASSERT_EQ(sheet->phone(), ConnectDeviceSheet::Phone::android);

    QPushButton* check = sheet->button(QStringLiteral("Check Connection"));
    ASSERT_TRUE(check && check->isEnabled()) << "the platform tools are in place";
    check->click();
    const std::string id = "android:" + device.serial();
    std::string name;
    ASSERT_TRUE(runUntil(
        [&] {
            for (const DeviceTarget& ready : sheet->ready()) {
                if (ready.id == id) {
                    name = ready.name;
                    return true;
                }
            }
            return false;
        },
        60s))
        << "the check did not find the phone: " << sheet->statusText().toStdString() << " "
        << model.devices().inventory().androidIssue.get().value_or("");
    const QString open = QStringLiteral("Open ") + QString::fromStdString(name);
    ASSERT_TRUE(runUntil([&] { return sheet->button(open) != nullptr; }, 10s))
        << sheet->statusText().toStdString();
    test::settleLayouts();
    test::screenshot(*sheet, QStringLiteral("connect-phone-found"));

    sheet->button(open)->click();
    DevicesModel& devices = model.devices();
    EXPECT_EQ(devices.shown().selectedID.get(), id);
    ASSERT_TRUE(runUntil([&] { return backend(id) && !devices.isBusy(); }, 180s)) << "the phone did not open";
    EXPECT_FALSE(shown<ConnectDeviceSheet>()) << "the guide closes as the phone opens";
    run(devices.teardown().disconnect(id));
}

// A running emulator selected on the stage is mirrored through its controller service (the grpc++
// stand-in, streaming the testbed device's screen) into the emulator's widget view, in the device
// frame as a phone's picture is, and an agent's tap through its controller reaches the device.
TEST_F(AndroidWindowTest, AnEmulatorShowsItsMirrorOnTheStage) {
    showStage();
    // The stand-in streams the testbed device's screen and takes touches into its phone (the
    // emulator's bridge side is that device).
    test::ServerProcess emulator({"--screen", device.screenName(), "--framework",
                                  (device.root() / "dev/socket/obrisk-framework").string()});
    modeltest::writeFile(sdk.discovery / "pid_1.ini",
                         "port.serial=5554\ngrpc.port=" + std::to_string(emulator.port()) + "\n");
    DevicesModel& devices = model.devices();
    const DeviceTarget row =
        DeviceTarget::make("avd:Pixel_8", DeviceKind::emulator, test::testbedEmulatorSerial, "Pixel 8",
                           "Running", DeviceAvailability::ready());
    ASSERT_TRUE(devices.inventory().publishVirtualInventory({row}, DeviceKind::emulator, std::nullopt));

    devices.selection().select(row);
    ASSERT_TRUE(runUntil([&] { return backend(row.id) && !devices.isBusy(); }, 180s));
    auto mirror = std::dynamic_pointer_cast<EmulatorBackend>(backend(row.id));
    ASSERT_TRUE(mirror);
    auto view = std::dynamic_pointer_cast<EmulatorWidgetView>(mirror->view());
    ASSERT_TRUE(view) << "a window shows the emulator's widget view";
    EmulatorScreenView* screen = view->host()->screen();
    bool painted = runUntil([&] { return view->widget()->isVisible() && screen->paintedFrames() >= 3; }, 60s);
    test::screenshot(*parts.stage(), QStringLiteral("stage-android-emulator"));
    ASSERT_TRUE(painted) << "the stage mounts it and paints the streamed frames";
    EXPECT_EQ(mirror->panel(), std::pair(1170, 2532));
    ASSERT_TRUE(view->videoSize());
    EXPECT_NEAR(view->videoSize()->width / view->videoSize()->height, 1170.0 / 2532, 0.01)
        << "the picture keeps the panel's shape";

    // An agent's tap on an icon of the mirrored screen opens its app on the device.
    std::shared_ptr<DeviceController> agent = mirror->controller();
    ASSERT_TRUE(agent);
    std::optional<UnitRect> icon = frameOf(run(agent->snapshot()), "Settings");
    ASSERT_TRUE(icon);
    ASSERT_TRUE(focused("com.android.launcher"));
    run(agent->perform(ControlGesture::tap(icon->center())));
    EXPECT_TRUE(runUntil([&] { return focused("com.android.settings"); }, 30s)) << "the tap opened the app";

    run(devices.teardown().disconnect(row.id));
    EXPECT_FALSE(devices.sessions().live().contains(row.id));
}

} // namespace
} // namespace obrisk
