// The control core behind the real control socket, driven by a client process.

#include "ControlClientProcess.h"
#include "ControlCoreFixture.h"
#include "ControlSocketCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace obrisk::testing {
namespace {

// One simulator, sim-a, behind the socket; a closed lease lingers 30 s.
struct LingeringCore {
    LingeringCore() {
        host->inventory = {device("sim-a")};
        ControlCoreSettings settings;
        settings.drainPatience = std::chrono::seconds(30);
        settings.linger = std::chrono::seconds(30);
        settings.sessions = [this](std::string id, ControlDeviceKind kind, std::shared_ptr<DeviceController>,
                                   Clock&) {
            return sessions[id] = std::make_shared<FakeSession>(host->logs[id], kind);
        };
        socket.start(host, settings);
    }

    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::map<std::string, std::shared_ptr<FakeSession>> sessions;
    SocketCore socket; // goes first: its core holds the sessions
};

TEST(ControlCoreSocket, ClientOpensTapsAndClosesWithLingerThenTheDeviceIsReleased) {
    LingeringCore lingering;
    SocketCore& socket = lingering.socket;
    VirtualClock& clock = socket.clock;
    auto& host = lingering.host;
    auto& core = socket.core;
    const auto& asked = socket.asked;

    pid_t client = 0;
    auto replies = runClient({socket.server->path(), "sim-a"}, client);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(member(member(replies[0], "result"), "protocol"), JSONValue(1));
    EXPECT_EQ(member(replies[1], "result"),
              JSONValue(JSONObject{
                  {"deviceId", "sim-a"}, {"open", true}, {"kind", "simulator"}, {"name", "Name of sim-a"}}));
    EXPECT_EQ(member(member(replies[2], "result"), "tool"), JSONValue("device_tap"));
    EXPECT_EQ(member(replies[3], "result"),
              JSONValue(JSONObject{
                  {"deviceId", "sim-a"}, {"released", false}, {"lingering", true}, {"lingerMs", 30000.0}}));
    EXPECT_EQ(host->logs["sim-a"].calls, std::vector<std::string>{"device_tap"});
    // The person saw the agent's name with the process that really sent it.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].client,
              "\"e2e agent\" (control_core_test_client, pid " + std::to_string(client) + ")");

    // The connection has gone; the device lingers for its owner until the linger runs out.
    EXPECT_EQ(core->callSync(core->holderCase("sim-a")), ControlCore::HolderCase::lingering);
    clock.waitForSleepers(1);
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(host->logs["sim-a"].released.waitFor(std::chrono::seconds(20)));
    EXPECT_EQ(host->logs["sim-a"].restores, 1);
    for (int i = 0; i < 1000 && core->callSync(core->holderCase("sim-a")); ++i) {
        std::this_thread::yield();
    }
    EXPECT_EQ(core->callSync(core->holderCase("sim-a")), std::nullopt);
}

// Another client process that names the same owner after the person withdrew their leave does not
// get the lingering device back unasked: the linger ends and its open asks the person again.
TEST(ControlCoreSocket, AnOwnerNamedAfterTheGrantWentOpensAfreshAndAsks) {
    LingeringCore lingering;
    SocketCore& socket = lingering.socket;
    auto& host = lingering.host;
    socket.grants->callSync(socket.grants->setAllowAllVirtual(true));

    pid_t first = 0;
    auto replies = runClient({socket.server->path(), "sim-a"}, first);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(member(member(replies[3], "result"), "lingering"), JSONValue(true));
    EXPECT_TRUE(socket.asked.empty()) << "every virtual device was allowed";

    socket.grants->callSync(socket.grants->setAllowAllVirtual(false));
    pid_t second = 0;
    const JSONValue open = JSONValue(JSONArray{
        JSONValue(JSONObject{{"method", "device_open"},
                             {"params", JSONValue(JSONObject{{"deviceId", "sim-a"}, {"owner", "e2e"}})}})});
    auto again = runClient({socket.server->path(), "sim-a", open.encoded()}, second);
    ASSERT_EQ(again.size(), 1u);
    const JSONValue result = member(member(again[0], "reply"), "result");
    EXPECT_EQ(result,
              JSONValue(JSONObject{
                  {"deviceId", "sim-a"}, {"open", true}, {"kind", "simulator"}, {"name", "Name of sim-a"}}))
        << "a fresh open, not a resume";
    ASSERT_EQ(socket.asked.size(), 1u) << "the person was asked again";
    EXPECT_EQ(socket.asked[0].device.id, "sim-a");
    // The second client's connection has ended: once its device is let go of too, the host saw the
    // linger's release, a fresh open and that client's release.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (socket.core->callSync(socket.core->holderCase("sim-a")) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    EXPECT_EQ(socket.core->callSync(socket.core->holderCase("sim-a")), std::nullopt);
    EXPECT_EQ(host->logs["sim-a"].opens, 2);
    EXPECT_EQ(host->logs["sim-a"].releases, 2);
}

} // namespace
} // namespace obrisk::testing
