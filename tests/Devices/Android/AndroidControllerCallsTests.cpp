// The Android controller made by its maker, over the scripted device: each group of forwarded
// operations (apps and permissions, utilities and named keys, conditions, appearance, location,
// routes, logs) reaches its device command through the controller's own work, is refused with the
// work's suspension before the device is asked, and without companions the condition operations are
// not offered while the app operations still work.

#include "DeviceScript.h"
#include "Devices/Android/Controller/AndroidCompanions.h"
#include "Devices/Android/Controller/AndroidController.h"
#include "Devices/Android/Controller/AndroidDeviceSettings.h"
#include "Devices/Android/Link/AndroidLane.h"
#include "Devices/Android/Link/AndroidSessionTexts.h"
#include "Devices/Android/Stream/AgentLane.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace obrisk {
namespace {

using testing::DeviceScript;
using testing::Lines;
using Awaitable = boost::asio::awaitable<void>;

// A lane that only keeps the positions it is moved to; pictures and touches are not asked here.
struct PositionLane final : AndroidLane {
    std::mutex mutex;
    Lines positions;

    Lines moves() {
        std::lock_guard lock(mutex);
        return positions;
    }
    std::shared_ptr<TouchSink> fingers() override { return nullptr; }
    boost::asio::awaitable<RasterImage> frame(std::optional<int>, std::stop_token) override {
        throw ControlError::unavailable("no picture");
    }
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions) override {
        throw ControlError::unavailable("no text");
    }
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override { co_return std::nullopt; }
    boost::asio::awaitable<void> startRecording(std::filesystem::path) override {
        throw ControlError::unavailable("no recording");
    }
    boost::asio::awaitable<std::filesystem::path> stopRecording() override {
        throw ControlError::unavailable("no recording");
    }
    boost::asio::awaitable<void> setLocation(double latitude, double longitude, std::stop_token) override {
        std::lock_guard lock(mutex);
        positions.push_back(std::to_string(latitude).substr(0, 5) + "," +
                            std::to_string(longitude).substr(0, 5));
        co_return;
    }
    boost::asio::awaitable<std::optional<std::string>> restoreLocation() override {
        co_return "This device's test location couldn't be removed.";
    }
};

struct MadeController {
    DeviceScript device;
    std::shared_ptr<PositionLane> lane = std::make_shared<PositionLane>();
    std::shared_ptr<AndroidBackendController> backendSide;
    std::shared_ptr<AndroidController> controller;

    explicit MadeController(ControlDeviceKind kind = ControlDeviceKind::androidPhone,
                            bool withExecutor = true,
                            decltype(AndroidController::MakerOptions::requestPerson) requestPerson = {}) {
        AndroidControllerMaker maker = AndroidController::maker(
            {.tools = &device.tools, .routes = &device.routes, .requestPerson = std::move(requestPerson)});
        backendSide = maker(AndroidControllerParts{
            .kind = kind,
            .serial = testing::helperSerial,
            .lane = lane,
            .helper = device.helper,
            .gate = nullptr,
            .executor = withExecutor ? device.io.get_executor() : boost::asio::any_io_executor(),
            .clock = &device.clock,
        });
        controller = std::dynamic_pointer_cast<AndroidController>(backendSide->deviceController());
    }

    DeviceEnvironmentController& conditions() {
        return dynamic_cast<DeviceEnvironmentController&>(*controller);
    }
};

TEST(AndroidControllerCalls, EachForwardedOperationReachesItsDeviceCommand) {
    MadeController made;
    DeviceScript& device = made.device;
    ASSERT_TRUE(made.controller);
    ASSERT_TRUE(made.controller->companions());
    EXPECT_EQ(made.controller->supportedUtilities(), AndroidUtilityCalls::supportedUtilities());
    EXPECT_EQ(made.controller->supportedWebTools().size(), 6U) << "the maker gives it a page inspector";
    device.answer("cmd package resolve-activity --brief -c android.intent.category.LAUNCHER com.example",
                  "priority=0 preferredOrder=0\ncom.example/.Main\n");
    device.answer("am start -W -n 'com.example/.Main' '--ez' 'demo'", "Status: ok\nComplete\n");
    device.answer("cmd uimode night", "Night mode: no\n");
    device.answer("settings get global airplane_mode_on", "0\n");
    AndroidController& c = *made.controller;
    const ControlLaunchOptions demo{.arguments = {"--ez", "demo"}};
    const JSONObject wifi{{"page", "wifi"}}, none;
    const std::vector<ControlModifier> noModifiers;
    struct Case {
        std::function<Awaitable()> call;
        std::string outcome;
        Lines lines;
    };
    const Case cases[] = {
        {[&]() -> Awaitable { co_await c.launch("com.example", demo); },
         "ok",
         {"cmd package resolve-activity --brief -c android.intent.category.LAUNCHER com.example",
          "am start -W -n 'com.example/.Main' '--ez' 'demo'"}},
        {[&]() -> Awaitable { co_await c.terminate("com.example"); }, "ok", {"am force-stop com.example"}},
        {[&]() -> Awaitable { co_await c.setPermission("Camera", "com.example", false); },
         "ok",
         {"pm revoke com.example android.permission.CAMERA"}},
        {[&]() -> Awaitable { co_await c.uninstall("com.example; reboot"); },
         "notFound: com.example; reboot isn't an Android package name.",
         {}},
        {[&]() -> Awaitable { co_await c.pressNamed("mute", noModifiers); }, "ok", {"input keyevent 164"}},
        {[&]() -> Awaitable { co_await c.utility("device_open_settings", wifi); },
         "ok",
         {"am start -a android.settings.WIFI_SETTINGS"}},
        {[&]() -> Awaitable { co_await c.utility("device_location_clear", none); },
         "failed: This device's test location couldn't be removed.",
         {}},
        {[&]() -> Awaitable { co_await c.utility("device_request_person", none); },
         "unavailable: The person can't be asked right now.",
         {}},
        {[&]() -> Awaitable { co_await c.setAppearance(ControlAppearance::dark); },
         "ok",
         {"cmd uimode night", "cmd uimode night yes"}},
        {[&]() -> Awaitable { co_await c.setLocation(91, 0); },
         "failed: " + std::string(AndroidConditionCalls::locationRangeText),
         {}},
        {[&]() -> Awaitable { co_await made.conditions().setNetwork(ControlNetworkCondition::offline); },
         "ok",
         {"settings get global airplane_mode_on", "cmd connectivity airplane-mode enable"}},
        {[&]() -> Awaitable { co_await made.conditions().resetPermissions("com.example"); },
         "ok",
         {"pm reset-permissions -p com.example"}},
        {[&]() -> Awaitable { co_await made.conditions().setCamera("front"); },
         "unsupported: " + std::string(AndroidConditionCalls::phoneCameraText),
         {}},
        {[&]() -> Awaitable { co_await c.logs(std::nullopt, "not a package", 10); },
         "notFound: not a package isn't an Android package name.",
         {}},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(device.outcome(one.call), one.outcome) << ::testing::PrintToString(one.lines);
        EXPECT_EQ(device.take(), one.lines) << one.outcome;
    }

    // A position goes through the session's lane, and so does a route's first point, at once.
    device.run([&]() { return c.setLocation(52.5, 13.25); });
    device.run([&]() {
        return made.conditions().playRoute({{.latitude = 1.5, .longitude = 2.5, .atMilliseconds = 0},
                                            {.latitude = 3.5, .longitude = 4.5, .atMilliseconds = 10'000}});
    });
    device.waitUntil([&] { return made.lane->moves().size() == 2; }, "the route's first point");
    device.run([&]() { return made.conditions().stopRoute(); });
    EXPECT_EQ(made.lane->moves(), (Lines{"52.50,13.25", "1.500,2.500"}));
    EXPECT_TRUE(device.take().empty());
}

// A stop asked for while a call waits on the device ends the bridge command or the helper request it
// waits on, and the call with Cancelled, on no clock. The controller runs over an agent lane holding
// what these calls reach (the test location provider and the bridge's screen capture), with its
// companions on the live clock, so that a request for an app's logs gets past the stream's backlog
// to the bridge. A back key given up while it hides the keyboard is still let go.
TEST(AndroidControllerCalls, AStopEndsTheDeviceCommandACallWaitsOn) {
    struct Case {
        const char* name;
        std::string line; // the start of the bridge command that never ends
        int silentOp = 0; // or the helper request that is never answered
        std::function<Awaitable(AndroidController&, std::stop_token)> call;
    };
    const Case cases[] = {
        {"the keyboard's state", "dumpsys input_method", 0,
         [](AndroidController& c, std::stop_token stop) { return c.hideKeyboard(std::move(stop)); }},
        {"the key that hides the keyboard", "", 3,
         [](AndroidController& c, std::stop_token stop) { return c.hideKeyboard(std::move(stop)); }},
        {"appearance", "cmd uimode night", 0,
         [](AndroidController& c, std::stop_token stop) {
             return c.setAppearance(ControlAppearance::dark, std::move(stop));
         }},
        {"location", "appops set com.android.shell android:mock_location allow", 0,
         [](AndroidController& c, std::stop_token stop) {
             return c.setLocation(52.5, 13.25, std::move(stop));
         }},
        {"device info", "wm size", 0,
         [](AndroidController& c, std::stop_token stop) -> Awaitable {
             co_await c.deviceInfo(std::move(stop));
         }},
        {"screenshot", "adb exec-out screencap", 0,
         [](AndroidController& c, std::stop_token stop) -> Awaitable {
             co_await c.screenshot(ControlImageFormat::png, std::nullopt, 0.6, std::move(stop));
         }},
        {"an app's logs", "cmd package list packages -U", 0,
         [](AndroidController& c, std::stop_token stop) -> Awaitable {
             co_await c.logs(std::nullopt, "com.example", 10, std::move(stop));
         }},
        {"the mute key", "input keyevent 164", 0,
         [](AndroidController& c, std::stop_token stop) {
             return c.pressNamed("mute", std::vector<ControlModifier>{}, std::move(stop));
         }},
        {"a settings page", "am start -a android.settings", 0,
         [](AndroidController& c, std::stop_token stop) -> Awaitable {
             co_await c.utility("device_open_settings", {{"page", JSONValue("wifi")}}, std::move(stop));
         }},
        {"running the installed app", "cmd package resolve-activity", 0,
         [](AndroidController& c, std::stop_token stop) -> Awaitable {
             co_await c.utility("device_build_run", {{"app", JSONValue("com.example")}}, std::move(stop));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceScript device;
        const AndroidShell shell = device.shell;
        auto lane = AgentLane::make(
            {.location = std::make_shared<TestProviderLocation>(shell),
             .screenshot = [shell](std::stop_token stop) { return shell.screenshot(std::move(stop)); }});
        auto made = AndroidController::maker({.tools = &device.tools, .routes = &device.routes})(
            AndroidControllerParts{.serial = testing::helperSerial,
                                   .lane = lane,
                                   .helper = device.helper,
                                   .executor = device.io.get_executor()});
        auto controller = std::dynamic_pointer_cast<AndroidController>(made->deviceController());
        ASSERT_TRUE(controller);
        const std::filesystem::path waiting = device.bridge.path("waiting");
        if (c.silentOp) {
            device.answer("dumpsys input_method", "  mInputShown=true\n");
            device.bridge.file("silent-" + std::to_string(c.silentOp), "");
        } else {
            device.bridge.reply(c.line,
                                {.prefix = true, .run = "touch '" + waiting.string() + "'; exec sleep 300"});
        }
        std::stop_source leaving;
        auto pending = boost::asio::co_spawn(device.io, c.call(*controller, leaving.get_token()),
                                             boost::asio::use_future);
        ASSERT_TRUE(testing::eventually([&] {
            return c.silentOp ? device.requests().size() == 1 : std::filesystem::exists(waiting);
        })) << "the call never reached the device";
        leaving.request_stop();
        EXPECT_THROW(testing::settled(std::move(pending), "the given-up call"), Cancelled);
        if (c.silentOp) {
            EXPECT_TRUE(testing::eventually([&] { return device.requests().size() == 2; }));
            EXPECT_EQ(device.requests().back(), "4294967295 3 010400000000000000")
                << "the key-up, unanswered";
        }
    }
}

// An agent's request for the person's help reaches the person whole, with the agent's stop, which
// takes the alert down once the agent goes.
TEST(AndroidControllerCalls, AHelpRequestReachesThePersonWithTheAgentsStop) {
    std::vector<JSONObject> asked;
    std::vector<std::stop_token> stops;
    MadeController made(ControlDeviceKind::androidPhone, true,
                        [&](JSONObject arguments, std::stop_token stop) -> boost::asio::awaitable<JSONValue> {
                            asked.push_back(std::move(arguments));
                            stops.push_back(std::move(stop));
                            co_return JSONValue::object({{"status", "done"}, {"answered", true}});
                        });
    std::stop_source agent;
    JSONValue answer = made.device.run([&]() {
        return made.controller->utility("device_request_person", {{"message", JSONValue("Unlock it")}},
                                        agent.get_token());
    });
    EXPECT_EQ(answer, JSONValue::object({{"status", "done"}, {"answered", true}}));
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(asked[0], (JSONObject{{"message", JSONValue("Unlock it")}}));
    agent.request_stop();
    EXPECT_TRUE(stops[0].stop_requested()) << "the request holds the asking agent's stop";
}

TEST(AndroidControllerCalls, ForwardedCallsAreAdmittedThroughTheControllersWork) {
    MadeController made;
    DeviceScript& device = made.device;
    AndroidController& c = *made.controller;
    c.work().suspend(std::string(AndroidSessionTexts::waitingForFrame));
    const JSONObject none;
    const std::vector<ControlModifier> noModifiers;
    const std::function<Awaitable()> calls[] = {
        [&]() -> Awaitable { co_await c.terminate("com.example"); },
        [&]() -> Awaitable { co_await c.pressNamed("mute", noModifiers); },
        [&]() -> Awaitable { co_await c.utility("device_open_settings", none); },
        [&]() -> Awaitable { co_await c.setAppearance(ControlAppearance::dark); },
        [&]() -> Awaitable { co_await made.conditions().setNetwork(ControlNetworkCondition::offline); },
        [&]() -> Awaitable { co_await made.conditions().listFiles(std::nullopt, "/sdcard"); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(device.outcome(call), "unavailable: " + std::string(AndroidSessionTexts::waitingForFrame));
    }
    EXPECT_TRUE(device.take().empty());

    // The reconnect reaches the backend's restart even while calls wait for a fresh frame.
    int restarts = 0;
    made.backendSide->setRestartMirror([&restarts]() -> boost::asio::awaitable<std::optional<std::string>> {
        ++restarts;
        co_return std::nullopt;
    });
    JSONValue reply = device.run([&]() { return c.utility("device_reconnect", {}); });
    EXPECT_EQ(reply, JSONValue(JSONObject{{"completed", true}, {"reconnected", true}}));
    EXPECT_EQ(restarts, 1);
}

TEST(AndroidControllerCalls, TheControllersShutdownPutsBackWhatItsCompanionsChanged) {
    MadeController made;
    DeviceScript& device = made.device;
    AndroidController& c = *made.controller;
    device.answer("cmd uimode night", "Night mode: no\n");
    device.answer("settings get global airplane_mode_on", "0\n");
    device.run([&]() { return c.setAppearance(ControlAppearance::dark); });
    device.run([&]() { return made.conditions().setNetwork(ControlNetworkCondition::offline); });
    device.take();

    // The conditions first, then the appearance; the lane's location is the one problem left.
    EXPECT_EQ(device.run([&]() { return c.shutdown(); }), "This device's test location couldn't be removed.");
    EXPECT_EQ(device.take(), (Lines{"cmd connectivity airplane-mode disable", "cmd uimode night 'no'"}));
    // Once stopped, the log stream takes no more requests.
    EXPECT_EQ(device.outcome([&]() -> Awaitable { co_await c.logs(std::nullopt, std::nullopt, 10); }),
              "unavailable: This device's session has ended.");
    EXPECT_EQ(device.outcome([&]() -> Awaitable { co_await c.webPages({}); }),
              "unavailable: This device's session has ended.");
}

TEST(AndroidControllerCalls, WithoutCompanionsOnlyTheConditionsAreNotOffered) {
    MadeController made(ControlDeviceKind::emulator, /*withExecutor=*/false);
    DeviceScript& device = made.device;
    ASSERT_FALSE(made.controller->companions());
    EXPECT_TRUE(made.controller->supportedWebTools().empty());
    EXPECT_EQ(device.outcome([&]() -> Awaitable {
        co_await made.conditions().setNetwork(ControlNetworkCondition::wifi);
    }),
              "unsupported: emulator has no network conditions yet.");
    EXPECT_EQ(device.outcome(
                  [&]() -> Awaitable { co_await made.controller->setAppearance(ControlAppearance::light); }),
              "unsupported: emulator has no appearance yet.");
    EXPECT_EQ(device.outcome([&]() -> Awaitable { co_await made.conditions().setCamera(std::nullopt); }),
              "unsupported: " + std::string(AndroidConditionCalls::emulatorCameraText));
    EXPECT_TRUE(device.take().empty());
    EXPECT_EQ(device.outcome([&]() -> Awaitable { co_await made.controller->terminate("com.example"); }),
              "ok");
    EXPECT_EQ(device.take(), (Lines{"am force-stop com.example"}));
}

} // namespace
} // namespace obrisk
