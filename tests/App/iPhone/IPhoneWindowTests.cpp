// The window app's parts in this process (offscreen platform) with the app's iPhone maker: the
// testbed iPhone, listed through the stand-in bridge and device tool, selected on the stage, shows
// its picture in the stage window's view, and a person's click on a drawn icon opens its app. With
// Developer Mode off the same phone shows view-only, through the testbed's capture source.

#include "App/Control/AgentControl.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/StreamInputWidget.h"
#include "App/Kit/StreamSurfaceWidget.h"
#include "App/Kit/StreamVideoView.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Shell/Main/AppModelParts.h"
#include "App/Shell/Main/AppParts.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/iPhone/Views/IPhoneWidgetView.h"
#include "AppHome.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/Tools.h"
#include "Devices/iPhone/Controller/IPhoneController.h"
#include "Devices/iPhone/Session/IPhoneBridgeBackend.h"
#include "Devices/iPhone/Session/ScreenCaptureBackend.h"
#include "QtTestApp.h"
#include "Runtime/Executors.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"
#include "TestbedIPhoneRecord.h"
#include "TestbedScreenCapture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include <stdlib.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
const std::filesystem::path bin = OBRISK_BIN_DIR;

struct IPhoneWindowTest : ::testing::Test {
    IPhoneWindowTest() { test::qtApplication(); }

    // The app's folders in a private home and the testbed iPhone's own, named before anything reads them.
    static void SetUpTestSuite() {
        static testing::AppHome home;
        home.adoptFolders();
        static PrivateFolder phone("testbed-iphone");
        ::setenv("OBRISK_TESTBED_IPHONE_HOME", phone.path().c_str(), 1);
        ::setenv("OBRISK_TESTBED_IPHONE_STATUS_TIME", "9:41", 1);
    }

    template <class T>
    T run(boost::asio::awaitable<T> work, int limitMilliseconds = 180'000) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        EXPECT_TRUE(test::settleUntil([&] { return future.wait_for(0s) == std::future_status::ready; },
                                      limitMilliseconds));
        return future.get();
    }
    ~IPhoneWindowTest() override {
        test::settleUntil([this] { return tools.runningCount() == 0 && !model.devices().isBusy(); }, 10'000);
    }
    struct LoopDrain {
        ~LoopDrain() { test::settle(200); }
    };

    // Only the iPhone's tools: no simulator tool and no debug bridge to read.
    Tools tools{ToolPaths({{"OBRISK_DEVICECTL", (bin / "testbed-devicectl").string()},
                           {"OBRISK_XCRUN", "/nonexistent/xcrun"},
                           {"OBRISK_ADB", "/nonexistent/adb"}},
                          "/nonexistent")};
    ExecutorPool control{AgentControl::controlThreads};
    QtMainExecutor main;
    LoopDrain drain;
    MemorySettings settings;
    AppModelParts model{main,
                        settings,
                        control.executor(),
                        {.headless = false,
                         .services = [this](DevicesModelServices& services) { services.tools = &tools; },
                         .iPhone =
                             [this](IPhoneBackendOptions& iPhone) {
                                 iPhone.tools = &tools;
                                 // The sanitised stand-ins list the phone and draw and encode its
                                 // first frame in far more than a real phone's time when every other
                                 // suite runs beside them: what this test looks at is the picture
                                 // and the clicks, so it gives those waits its own bound.
                                 iPhone.firstFrameLimit = std::chrono::minutes(2);
                                 iPhone.listingLimits = {std::chrono::minutes(2), std::chrono::minutes(2)};
                                 iPhone.bridge = bin / "obrisk-iphone-bridge";
                                 iPhone.captureSource = std::make_shared<testbed::TestbedScreenCaptureSource>(
                                     testbed::TestbedIPhoneRecord::home());
                                 WindowParts::showIPhone(main, iPhone);
                             }}};
    WindowParts parts{main, settings, model};

    // The iPhone's row, once an inventory read has listed it.
    std::optional<DeviceTarget> listedIPhone() {
        DevicesModel& devices = model.devices();
        run(devices.inventory().refresh());
        for (const DeviceTarget& target : devices.inventory().targets.get()) {
            if (target.kind == DeviceKind::iPhone) {
                return target;
            }
        }
        return std::nullopt;
    }
};

TEST_F(IPhoneWindowTest, TheIPhoneShowsOnTheStageAndAPersonsClickOpensAnApp) {
    parts.makeStageWindow({460, 900});
    parts.makeFollower();
    parts.makeModeController();
    parts.makeDeviceWindows();
    parts.orderStageWindow(AppShellParts::Order::front);
    DevicesModel& devices = model.devices();
    std::optional<DeviceTarget> row = listedIPhone();
    ASSERT_TRUE(row) << devices.shown().notice.get().value_or("");
    EXPECT_EQ(row->name, "Testbed iPhone");
    EXPECT_EQ(row->linkName, "USB");

    devices.selection().select(*row);
    const std::string id = row->id;
    auto live = [&]() -> std::shared_ptr<DeviceBackend> {
        auto found = devices.sessions().live().find(id);
        return found == devices.sessions().live().end() ? nullptr : found->second.backend;
    };
    ASSERT_TRUE(test::settleUntil([&] { return live() && !devices.isBusy(); }, 120'000));
    auto phone = std::dynamic_pointer_cast<IPhoneBridgeBackend>(live());
    ASSERT_TRUE(phone);
    auto view = std::dynamic_pointer_cast<IPhoneWidgetView>(phone->surface());
    ASSERT_TRUE(view) << "a window shows the iPhone's widget view";
    StreamVideoView* video = view->host()->video();
    const bool painted = test::settleUntil(
        [&] { return view->widget()->isVisible() && video->paintedFrames() >= 1 && view->videoSize(); },
        60'000);
    test::screenshot(*parts.stage(), QStringLiteral("stage-iphone"));
    ASSERT_TRUE(painted) << "the stage mounts the view and paints the phone's picture";
    EXPECT_EQ(view->videoSize(), (PictureSize{1170, 2532})) << "the visible screen, without padding";
    std::set<QRgb> colours;
    const QImage picture = video->shownPicture();
    for (int y = 0; y < picture.height(); y += 5) {
        for (int x = 0; x < picture.width(); x += 5) {
            colours.insert(picture.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 3u) << "the phone's screen, not one colour";

    // The person clicks the drawn Notes icon where the view shows it; Notes opens.
    std::shared_ptr<DeviceController> agent = phone->controller();
    ASSERT_TRUE(agent);
    // A read that runs out of time on a loaded machine counts as not seen yet; the caller asks again.
    std::string lastFailure;
    auto textAt = [&](const std::string& word) -> std::optional<UnitPoint> {
        try {
            for (const auto& block : run(agent->readText({})).blocks) {
                if (block.text.find(word) != std::string::npos) {
                    return block.center();
                }
            }
        } catch (const std::exception& failure) {
            lastFailure = failure.what();
        }
        return std::nullopt;
    };
    std::optional<UnitPoint> notes;
    ASSERT_TRUE(test::settleUntil([&] { return (notes = textAt("Notes")).has_value(); }, 60'000))
        << lastFailure;
    StreamInputWidget* layer = view->host()->inputLayer();
    const QRectF shown = view->host()->screenRect();
    const QPointF point(shown.x() + notes->x * shown.width(), shown.y() + notes->y * shown.height());
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, layer->mapToGlobal(point), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(layer, &event);
        test::settleLayouts();
    }
    EXPECT_TRUE(test::settleUntil([&] { return textAt("Title").has_value(); }, 60'000))
        << "the click opened Notes " << lastFailure;
    test::screenshot(*parts.stage(), QStringLiteral("stage-iphone-notes"));

    run(devices.teardown().disconnect(id));
    EXPECT_FALSE(devices.sessions().live().contains(id));
}

// While the bridge reconnects, the person sees the picture dimmed and a press held on it is let go;
// the picture lights again once the new stream is live and the old stream's calls are done.
TEST_F(IPhoneWindowTest, AReconnectDimsThePictureAndLetsGoOfAHeldPress) {
    parts.makeStageWindow({460, 900});
    parts.makeFollower();
    parts.makeModeController();
    parts.makeDeviceWindows();
    parts.orderStageWindow(AppShellParts::Order::front);
    DevicesModel& devices = model.devices();
    std::optional<DeviceTarget> row = listedIPhone();
    ASSERT_TRUE(row);
    // The bridge reads its knobs when it starts: its stream reconnects after the second picture.
    ::setenv("OBRISK_TESTBED_IPHONE_RECONNECT_AFTER", "2", 1);
    struct Unset {
        ~Unset() { ::unsetenv("OBRISK_TESTBED_IPHONE_RECONNECT_AFTER"); }
    } unset;
    devices.selection().select(*row);
    const std::string id = row->id;
    auto live = [&]() -> std::shared_ptr<DeviceBackend> {
        auto found = devices.sessions().live().find(id);
        return found == devices.sessions().live().end() ? nullptr : found->second.backend;
    };
    ASSERT_TRUE(test::settleUntil([&] { return live() && !devices.isBusy(); }, 120'000));
    auto phone = std::dynamic_pointer_cast<IPhoneBridgeBackend>(live());
    ASSERT_TRUE(phone);
    auto view = std::dynamic_pointer_cast<IPhoneWidgetView>(phone->surface());
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::settleUntil([&] { return view->widget()->isVisible() && view->videoSize(); }, 60'000));
    EXPECT_EQ(view->host()->pictureOpacity(), 1.0);

    // An agent's call of the first stream stays open, and the person holds the mouse on the picture.
    auto agent = std::dynamic_pointer_cast<IPhoneController>(phone->controller());
    ASSERT_TRUE(agent);
    std::optional<ControllerWork::Admission> oldCall;
    oldCall.emplace(agent->work().admit());
    StreamInputWidget* layer = view->host()->inputLayer();
    const QRectF shown = view->host()->screenRect();
    const QPointF point(shown.center());
    QMouseEvent press(QEvent::MouseButtonPress, point, layer->mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(layer, &press);
    ASSERT_TRUE(layer->input().touching());
    phone->press(HardwareButton::lock);

    ASSERT_TRUE(test::settleUntil([&] { return phone->streamGeneration() == 3 && !phone->isReconnecting(); },
                                  60'000));
    test::settleUntil([&] {
        return view->host()->pictureOpacity() == StreamSurfaceWidget::reconnectingOpacity &&
               !layer->input().touching();
    });
    test::settleLayouts();
    test::screenshot(*parts.stage(), QStringLiteral("stage-iphone-reconnecting"));
    EXPECT_EQ(view->host()->pictureOpacity(), StreamSurfaceWidget::reconnectingOpacity);
    EXPECT_FALSE(layer->input().touching()) << "the held press was let go when the stream went away";

    oldCall.reset();
    EXPECT_TRUE(test::settleUntil([&] { return view->host()->pictureOpacity() == 1.0; }, 10'000));
    run(devices.teardown().disconnect(id));
}

TEST_F(IPhoneWindowTest, WithDeveloperModeOffThePhoneShowsViewOnly) {
    const auto phoneHome = testbed::TestbedIPhoneRecord::home();
    std::ofstream(phoneHome / "developer-mode-off").put('\n');
    parts.makeStageWindow({460, 900});
    parts.makeFollower();
    parts.makeModeController();
    parts.makeDeviceWindows();
    parts.orderStageWindow(AppShellParts::Order::front);
    DevicesModel& devices = model.devices();
    std::optional<DeviceTarget> row = listedIPhone();
    ASSERT_TRUE(row) << devices.shown().notice.get().value_or("");
    EXPECT_EQ(row->deviceDeveloperMode, false);

    devices.selection().select(*row);
    const std::string id = row->id;
    auto live = [&]() -> std::shared_ptr<DeviceBackend> {
        auto found = devices.sessions().live().find(id);
        return found == devices.sessions().live().end() ? nullptr : found->second.backend;
    };
    ASSERT_TRUE(test::settleUntil([&] { return live() && !devices.isBusy(); }, 120'000))
        << devices.shown().notice.get().value_or("");
    auto phone = std::dynamic_pointer_cast<ScreenCaptureBackend>(live());
    ASSERT_TRUE(phone) << "the view-only backend, not the bridge's";
    EXPECT_EQ(phone->controller(), nullptr);
    auto view = std::dynamic_pointer_cast<IPhoneWidgetView>(phone->surface());
    ASSERT_TRUE(view);
    StreamVideoView* video = view->host()->video();
    const bool painted = test::settleUntil(
        [&] { return view->widget()->isVisible() && video->paintedFrames() >= 1 && view->videoSize(); },
        60'000);
    test::screenshot(*parts.stage(), QStringLiteral("stage-iphone-view-only"));
    ASSERT_TRUE(painted) << "the stage paints the captured picture";
    EXPECT_EQ(view->videoSize(), (PictureSize{1170, 2532}));
    std::set<QRgb> colours;
    const QImage picture = video->shownPicture();
    for (int y = 0; y < picture.height(); y += 5) {
        for (int x = 0; x < picture.width(); x += 5) {
            colours.insert(picture.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 3u) << "the phone's screen, not one colour";

    run(devices.teardown().disconnect(id));
    EXPECT_FALSE(devices.sessions().live().contains(id));
    std::filesystem::remove(phoneHome / "developer-mode-off");
}

} // namespace
} // namespace obrisk
