#include "DeviceControl/Protocol/ControlClock.h"
#include "DeviceControl/Session/ControlFlowStore.h"
#include "DeviceControl/Session/ControlSession.h"
#include "ScreenFixtures.h"
#include "SessionFixture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testing {
namespace {

using namespace std::chrono_literals;

const std::string app = "com.example.app";

// A fake that also answers which app is in front.
class FlowDevice : public FakeDeviceController {
public:
    using FakeDeviceController::FakeDeviceController;
    std::optional<std::string> foreground = app;
    std::vector<std::string> typed;

    boost::asio::awaitable<std::optional<std::string>> foregroundApp(std::stop_token) override {
        co_await step("foregroundApp");
        co_return foreground;
    }
    boost::asio::awaitable<void> type(std::string text, std::stop_token) override {
        typed.push_back(text);
        co_await step("type");
    }
};

class ControlSessionFlowsTest : public SessionFixture {
protected:
    ControlSessionFlowsTest() { useStore(store); }

    void useStore(std::shared_ptr<ControlFlowStore> flows) {
        flowDevice = std::make_shared<FlowDevice>(ControlDeviceKind::simulator, &clock);
        device = flowDevice;
        session = ControlSession::create(io.get_executor(), "device-1", ControlDeviceKind::simulator,
                                         flowDevice, clock, std::move(flows));
    }

    JSONValue flowCall(const std::string& tool, JSONObject args) {
        auto future = startCall(tool, std::move(args));
        return finish(future).json;
    }

    std::string flowFailure(const std::string& tool, JSONObject args) {
        auto future = startCall(tool, std::move(args));
        try {
            finish(future);
        } catch (...) {
            return describe(std::current_exception());
        }
        return "no failure";
    }

    void save(const std::string& name, const std::string& calls) {
        JSONValue reply =
            flowCall("device_flow_save", {{"app", app}, {"name", name}, {"calls", JSONValue::parse(calls)}});
        ASSERT_EQ(field(reply, "saved"), JSONValue(true)) << reply.encoded();
    }

    JSONValue run(const std::string& name, JSONObject parameters = {}) {
        return flowCall("device_flow_run",
                        {{"app", app}, {"name", name}, {"parameters", std::move(parameters)}});
    }

    // The first failed step's error message; "" when no step failed.
    static std::string stepError(const JSONValue& reply) {
        JSONValue steps = field(reply, "steps");
        if (!steps.asArray()) {
            return "no steps";
        }
        for (const auto& entry : *steps.asArray()) {
            if (field(entry, "ok") == JSONValue(false)) {
                return *field(field(entry, "error"), "message").asString();
            }
        }
        return "";
    }

    TempFolder folder;
    std::shared_ptr<ControlFlowStore> store = std::make_shared<ControlFlowStore>(folder / "flows");
    std::shared_ptr<FlowDevice> flowDevice;
};

TEST_F(ControlSessionFlowsTest, SaveValidatesStoresAndLeavesTheDeviceAlone) {
    JSONValue reply = flowCall(
        "device_flow_save",
        {{"app", app},
         {"name", "login"},
         {"calls", JSONValue::parse(R"([{"method":"device_tap","params":{"selector":{"id":"a"}}},)"
                                    R"({"method":"device_find","params":{"selector":{"id":"b"}}}])")}});
    EXPECT_EQ(reply, JSONValue::object({{"saved", true}, {"app", app}, {"name", "login"}, {"steps", 2}}));
    EXPECT_EQ(store->load(app, "login").steps().size(), 2u);
    EXPECT_TRUE(device->calls.empty());

    // A bad flow is reported before a bad identifier; arguments are read app first.
    EXPECT_EQ(flowFailure("device_flow_save", {{"app", "bad app"}, {"name", "n"}}),
              "invalidParams: calls must contain 1 to 64 tool calls.");
    EXPECT_EQ(flowFailure("device_flow_save", {{"name", "n"}}),
              "invalidParams: app must be a non-empty string.");
    EXPECT_EQ(flowFailure("device_flow_run", {{"app", app}, {"name", "never"}}),
              "notFound: No saved flow never for " + app + ".");

    // A session without a store refuses rather than writing anywhere else.
    useStore(nullptr);
    EXPECT_EQ(flowFailure("device_flow_run", {{"app", app}, {"name", "login"}}),
              "unavailable: Saved flows are not available here.");
}

TEST_F(ControlSessionFlowsTest, WrongForegroundAppFailsTheFirstStepWithTheScreen) {
    save("tap", R"([{"method":"device_tap","params":{"selector":{"id":"go"}}}])");
    device->screens = {screen({button("Go").id("go")})};
    device->takes["foregroundApp"] = 30ms;
    for (std::optional<std::string> foreground :
         {std::optional<std::string>("com.other"), std::optional<std::string>()}) {
        SCOPED_TRACE(foreground.value_or("none"));
        flowDevice->foreground = foreground;
        JSONValue reply = run("tap");
        EXPECT_EQ(field(reply, "completed"), JSONValue(false));
        EXPECT_EQ(field(reply, "failedStep"), JSONValue(1));
        JSONValue stepList = field(reply, "steps");
        const JSONArray& steps = *stepList.asArray();
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(field(steps[0], "method"), JSONValue("device_tap"));
        EXPECT_EQ(field(steps[0], "error"),
                  JSONValue::object({{"code", -32005},
                                     {"message", "Expected foreground app " + app + "."},
                                     {"data", JSONValue::object({{"kind", "notFound"}})}}));
        EXPECT_EQ(field(field(steps[0], "timing"), "deviceMs").asDouble(), 30.0);
        EXPECT_NE(field(reply, "screen").asString()->find("\"Go\" #go"), std::string::npos)
            << reply.encoded();
    }
    EXPECT_EQ(device->count("perform"), 0u);
}

TEST_F(ControlSessionFlowsTest, TargetsMustBeUnambiguousEnabledAndOnScreen) {
    const std::string mustBeOne = "Expected one enabled on-screen match for text \"Send\".";
    const std::string unambiguous = "Expected an unambiguous target for text \"Send\".";
    const std::string region = "Expected one enabled on-screen scroll region.";
    struct Case {
        const char* name;
        std::string call;
        ControlNode screen;
        std::string message; // "" when the step passes its checks (the routed tool decides the rest)
    };
    const std::string tap = R"({"method":"device_tap","params":{"selector":{"text":"Send"}}})";
    const std::string wait = R"({"method":"device_wait","params":{"selector":{"text":"Send"}}})";
    const std::string scroll =
        R"({"method":"device_scroll_to","params":{"selector":{"text":"Send"},"within":{"role":"list"}}})";
    const Case cases[] = {
        {"two buttons", tap, screen({button("Send"), button("Send")}), mustBeOne},
        {"none", tap, screen({button("Cancel")}), mustBeOne},
        {"disabled", tap, screen({button("Send").disabled()}), mustBeOne},
        {"centre off screen", tap, screen({button("Send").frame(0.9, 0.5, 0.3, 0.1)}), mustBeOne},
        {"zero height", tap, screen({button("Send").frame(0.1, 0.5, 0.3, 0)}), mustBeOne},
        {"wait for two", wait, screen({button("Send"), button("Send")}), unambiguous},
        {"wait for none", wait, screen({button("Cancel")}), ""},
        {"no region", scroll, screen({button("Cancel")}), region},
        {"two regions", scroll, screen({Node("list"), Node("list")}), region},
        {"disabled region", scroll, screen({Node("list").disabled()}), region},
        {"scroll to none", scroll, screen({Node("list")}), ""},
    };
    int saved = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "f" + std::to_string(saved++);
        save(name, "[" + c.call + "]");
        device->screens = {c.screen};
        JSONValue reply = run(name);
        std::string error = stepError(reply);
        if (c.message.empty()) {
            EXPECT_TRUE(error.rfind("Expected ", 0) != 0) << error;
        } else {
            EXPECT_EQ(error, c.message);
            EXPECT_EQ(field(reply, "failedStep"), JSONValue(1));
        }
    }
}

TEST_F(ControlSessionFlowsTest, ParameterValuesAreRedactedRawAndEscaped) {
    save("login",
         R"([{"method":"device_type","params":{"selector":{"id":"pw"},"text":{"parameter":"password"}}}])");
    const std::string secret = "pa\"ss";
    // The field shows what was typed before, and the device's complaint quotes it as JSON.
    device->screens = {screen({Node("field").id("pw").value(secret).interactive()})};
    device->failNext("foregroundApp", ControlError::failed(R"(Rejected {"text":"pa\"ss"} and pa"ss)"));
    JSONValue reply = run("login", {{"password", secret}});
    EXPECT_EQ(stepError(reply), R"(Rejected {"text":"[redacted]"} and [redacted])");
    const std::string screenText =
        field(reply, "screen").asString() ? *field(reply, "screen").asString() : "";
    EXPECT_NE(screenText.find("=[redacted]"), std::string::npos) << screenText;
    EXPECT_EQ(reply.encoded().find("pa\\\"ss"), std::string::npos) << reply.encoded();
}

TEST_F(ControlSessionFlowsTest, MissingParametersFailBeforeTheGateAndTheDevice) {
    save("login",
         R"([{"method":"device_type","params":{"selector":{"id":"pw"},"text":{"parameter":"password"}}}])");
    EXPECT_EQ(flowFailure("device_flow_run", {{"app", app}, {"name", "login"}}),
              "invalidParams: Missing string parameter password.");
    EXPECT_EQ(flowFailure("device_flow_run", {{"app", app}, {"name", "login"}, {"parameters", JSONArray{}}}),
              "invalidParams: Arguments must be an object.");
    EXPECT_TRUE(device->calls.empty());
}

TEST_F(ControlSessionFlowsTest, CancellationEndsTheRunWithoutAReplyKeepsItsTimesAndLeavesTheGate) {
    save("tap", R"([{"method":"device_tap","params":{"selector":{"id":"go"}}}])");
    device->screens = {screen({button("Go").id("go")})};
    auto outcome = [this](std::future<ControlReply>& future) {
        try {
            finish(future);
        } catch (...) {
            return describe(std::current_exception());
        }
        return std::string("no failure");
    };

    // The controller's call is cancelled inside the first step: its time still reaches the call.
    device->takes["foregroundApp"] = 25ms;
    device->failNext("foregroundApp", Cancelled());
    auto inStep = startCall("device_flow_run", {{"app", app}, {"name", "tap"}});
    ControlMeter& inStepMeter = meters.back();
    EXPECT_EQ(outcome(inStep), "cancelled: The call was cancelled.");
    EXPECT_EQ(inStepMeter.device(), 25ms);
    EXPECT_EQ(device->count("snapshot"), 0u); // no screen is read for a reply that is never made

    // Cancelled before its first step: nothing reaches the device.
    std::stop_source stopped;
    stopped.request_stop();
    auto early =
        start(session->call("device_flow_run", ControlArgs(JSONObject{{"app", app}, {"name", "tap"}}),
                            meter(), CallContext(stopped.get_token())));
    EXPECT_EQ(outcome(early), "cancelled: The call was cancelled.");
    EXPECT_EQ(device->count("foregroundApp"), 1u);

    // Both left the gate: the next run gets to its steps.
    flowDevice->foreground = "com.other";
    EXPECT_EQ(stepError(run("tap")), "Expected foreground app " + app + ".");
}

const std::string tapThenType =
    R"([{"method":"device_tap","params":{"selector":{"id":"go"}}},)"
    R"({"method":"device_type","params":{"selector":{"id":"pw"},"text":{"parameter":"password"}}}])";

ControlNode loginScreen() {
    return screen({button("Go").id("go"), Node("field").id("pw").interactive()});
}

TEST_F(ControlSessionFlowsTest, CompletedRunReplaysEveryStepThroughTheRouterAndAddsUpItsTimes) {
    save("login", tapThenType);
    device->screens = {loginScreen()};
    device->takes["perform"] = 20ms;
    auto future = startCall(
        "device_flow_run",
        {{"app", app}, {"name", "login"}, {"parameters", JSONValue::object({{"password", "hunter2"}})}});
    ControlMeter& callMeter = meters.back();
    JSONValue reply = finish(future).json;

    EXPECT_EQ(field(reply, "completed"), JSONValue(true)) << reply.encoded();
    EXPECT_TRUE(field(reply, "failedStep").isNull());
    EXPECT_TRUE(field(reply, "screen").isNull());
    JSONValue steps = field(reply, "steps");
    ASSERT_EQ(steps.asArray()->size(), 2u);
    double deviceMs = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const JSONValue& entry = (*steps.asArray())[i];
        EXPECT_EQ(field(entry, "step"), JSONValue(static_cast<std::int64_t>(i + 1)));
        EXPECT_EQ(field(entry, "ok"), JSONValue(true));
        JSONValue timing = field(entry, "timing");
        deviceMs += *field(timing, "deviceMs").asDouble();
        EXPECT_GE(*field(timing, "totalMs").asDouble(), *field(timing, "deviceMs").asDouble());
    }
    EXPECT_EQ(field(field((*steps.asArray())[1], "result"), "typed"), JSONValue(7));
    // The handler saw the bound text itself; both steps tapped their targets.
    EXPECT_EQ(flowDevice->typed, std::vector<std::string>{"hunter2"});
    EXPECT_EQ(device->gestures.size(), 2u);
    EXPECT_DOUBLE_EQ(controlMilliseconds(callMeter.device()), deviceMs);
    EXPECT_GE(controlMilliseconds(callMeter.device()), 40.0);
}

TEST_F(ControlSessionFlowsTest, UnsupportedStepIsLearnedAndEndsTheRun) {
    save("login", tapThenType);
    device->screens = {loginScreen()};
    device->failAlways("type", ControlError::unsupported("simulator has no typing yet."));
    JSONValue reply = run("login", {{"password", "x"}});
    EXPECT_EQ(field(reply, "failedStep"), JSONValue(2));
    EXPECT_EQ(stepError(reply), "simulator has no typing yet.");
    auto learned = start(session->learnedUnsupported());
    EXPECT_EQ(finish(learned),
              (ControlSessionInterface::Reasons{{"device_type", "simulator has no typing yet."}}));
}

TEST_F(ControlSessionFlowsTest, CancelledMidRunStopsBeforeTheNextStepAndKeepsTheFinishedTimes) {
    save("login", tapThenType);
    device->screens = {loginScreen()};
    device->takes["perform"] = 20ms;
    device->holds["perform"] = OneShot<>();
    auto future =
        startCall("device_flow_run",
                  {{"app", app}, {"name", "login"}, {"parameters", JSONValue::object({{"password", "pw"}})}});
    ControlMeter& callMeter = meters.back();
    pumpUntil([&] { return device->count("perform") == 1; }, clock.now() + 10min);
    stops.back().request_stop();
    device->holds["perform"].settle();
    try {
        finish(future);
        ADD_FAILURE() << "the run was not cancelled";
    } catch (...) {
        EXPECT_EQ(describe(std::current_exception()), "cancelled: The call was cancelled.");
    }
    EXPECT_EQ(device->gestures.size(), 1u);
    EXPECT_TRUE(flowDevice->typed.empty());
    EXPECT_GE(controlMilliseconds(callMeter.device()), 20.0);
}

} // namespace
} // namespace obrisk::testing
