// The control core behind the real control socket, driven by a client process.

#include "ControlClientProcess.h"
#include "ControlCoreFixture.h"
#include "ControlSocketCore.h"

#include <gtest/gtest.h>

namespace obrisk::testing {
namespace {

TEST(ControlCoreSocket, ClientOpensTapsAndClosesWithLingerThenTheDeviceIsReleased) {
    SocketCore socket;
    VirtualClock& clock = socket.clock;
    auto host = std::make_shared<FakeHost>();
    host->inventory = {device("sim-a")};
    ControlCoreSettings settings;
    settings.drainPatience = std::chrono::seconds(30);
    settings.linger = std::chrono::seconds(30);
    std::map<std::string, std::shared_ptr<FakeSession>> sessions;
    settings.sessions = [&](std::string id, ControlDeviceKind kind, std::shared_ptr<DeviceController>,
                            Clock&) {
        return sessions[id] = std::make_shared<FakeSession>(host->logs[id], kind);
    };
    socket.start(host, settings);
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
    EXPECT_EQ(asked[0].client.rfind("\"e2e agent\" (pid " + std::to_string(client) + ", ", 0), 0u)
        << asked[0].client;
    EXPECT_NE(asked[0].client.find("control_core_test_client)"), std::string::npos) << asked[0].client;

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

} // namespace
} // namespace obrisk::testing
