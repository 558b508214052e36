// A whole agent call path: a client process speaks to the real control socket, the control core
// leases a device and routes to a real control session, which drives a scripted controller.

#include "ControlClientProcess.h"
#include "ControlSocketCore.h"
#include "HexText.h"
#include "ReadingController.h"

#include "DeviceControl/Session/ControlSession.h"

#include <gtest/gtest.h>

namespace obrisk::testing {
namespace {

// Leases hand out the one scripted controller and note when they are let go.
class ScriptedLease : public ControlLease {
public:
    ScriptedLease(std::shared_ptr<DeviceController> controller, OneShot<> released)
        : controller_(std::move(controller)), released_(std::move(released)) { }
    std::shared_ptr<DeviceController> controller() const override { return controller_; }
    boost::asio::awaitable<void> release() override {
        released_.settle();
        co_return;
    }

private:
    std::shared_ptr<DeviceController> controller_;
    OneShot<> released_;
};

class ScriptedHost : public FakeHost {
public:
    std::shared_ptr<DeviceController> controller;
    OneShot<> released;
    boost::asio::awaitable<std::shared_ptr<ControlLease>> open(ControlDevice) override {
        co_return std::make_shared<ScriptedLease>(controller, released);
    }
};

JSONValue request(std::string method, JSONObject params) {
    return JSONValue(JSONObject{{"method", std::move(method)}, {"params", JSONValue(std::move(params))}});
}

TEST(ControlSessionSocket, AgentReadsAndDrivesADeviceThroughSocketCoreAndSession) {
    SocketCore socket;
    auto controller = std::make_shared<ReadingController>(ControlDeviceKind::simulator, &socket.clock);
    controller->screens = {ControlNode{
        .role = "window",
        .label = "Home",
        .frame = {0, 0, 1, 1},
        .children = {ControlNode{
            .role = "button", .label = "Continue", .frame = {0.25, 0.5, 0.5, 0.1}, .interactive = true}}}};
    controller->pictures = {
        ControlImage{std::string("\x89PNG\r\n\x1a\n\0pixels", 14), ControlImageFormat::png, 6, 8}};
    auto host = std::make_shared<ScriptedHost>();
    host->inventory = {device("sim-a")};
    host->controller = controller;
    ControlCoreSettings settings;
    settings.drainPatience = std::chrono::seconds(30);
    settings.sessions = ControlSession::factory(socket.pool.executor(), nullptr);
    socket.start(host, settings);

    JSONValue calls(JSONArray{
        request("hello", {{"client", "e2e agent"}}),
        request("device_open", {{"deviceId", "sim-a"}}),
        request("device_snapshot", {{"deviceId", "sim-a"}}),
        request("device_tap", {{"deviceId", "sim-a"}, {"selector", JSONObject{{"ref", "s1e2"}}}}),
        request("device_screenshot", {{"deviceId", "sim-a"}, {"format", "png"}}),
        request("device_close", {{"deviceId", "sim-a"}}),
    });
    pid_t client = 0;
    auto replies = runClient({socket.server->path(), "sim-a", calls.encoded()}, client);
    ASSERT_EQ(replies.size(), 6u);
    for (const JSONValue& reply : replies) {
        EXPECT_FALSE(member(reply, "reply")["error"]) << reply.encoded();
    }
    auto result = [&](std::size_t i) { return member(member(replies[i], "reply"), "result"); };
    auto binary = [&](std::size_t i) { return member(replies[i], "binary"); };

    EXPECT_EQ(member(result(1), "open"), JSONValue(true));
    // The snapshot is the session's own reading of the scripted screen.
    EXPECT_EQ(member(result(2), "source"), JSONValue("accessibility"));
    EXPECT_EQ(member(result(2), "snapshot"), JSONValue(1));
    EXPECT_NE(member(result(2), "text").asString()->find("s1e2 button \"Continue\""), std::string::npos)
        << result(2).encoded();
    EXPECT_EQ(binary(2), JSONValue(""));
    // The tap resolves the snapshot's ref and touches the button's centre.
    EXPECT_EQ(member(result(3), "at"), JSONValue(JSONObject{{"x", 0.5}, {"y", 0.55}}));
    ASSERT_EQ(controller->gestures.size(), 1u);
    EXPECT_EQ(controller->gestures[0].samples.front().point, (UnitPoint{0.5, 0.55}));
    // The picture travels whole, NUL byte included, as the reply frame's binary part.
    EXPECT_EQ(member(result(4), "format"), JSONValue("png"));
    EXPECT_EQ(member(result(4), "bytes"), JSONValue(14));
    EXPECT_EQ(binary(4), JSONValue(hex(controller->pictures.front().data)));
    EXPECT_EQ(member(result(5), "released"), JSONValue(true));

    ASSERT_TRUE(host->released.waitFor(std::chrono::seconds(20)));
    EXPECT_EQ(controller->screenshotAsks.size(), 1u);
    EXPECT_EQ(controller->count("snapshot"), 1u);
}

} // namespace
} // namespace obrisk::testing
