// Agents lease pooled iOS simulators from the headless app over the real control socket, each
// through a lease session of the command-line tool of its own: the testbed set's idle booted phone
// first, then its stopped phone (booted for the pool), then a simulator the pool creates, and a
// fourth agent that waits in line for the first one's phone.

#include "AgentAppFixture.h"
#include "ChildOutput.h"
#include "Runtime/JSONValue.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// The app keeps no memory back for the Mac's own use here, so that a new simulator always fits on
// the test machine.
struct PoolAgents : testing::AgentAppFixture {
    PoolAgents() {
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true, "devicePoolReserveBytes": 0})";
    }

    // `obrisk-devices lease iOS ...`: holds its device until its input closes.
    struct Agent {
        std::unique_ptr<testing::SpawnedChild> child;
        std::string out;
    };
    Agent lease(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"lease", "iOS"});
        return {std::make_unique<testing::SpawnedChild>(
                    bin("obrisk-devices"), arguments,
                    testing::SpawnedChild::Options{.environment = environment, .input = true, .output = true}),
                {}};
    }
    // The lease's reply, once it has come.
    static JSONValue leased(Agent& agent, std::chrono::milliseconds limit = 120s) {
        if (!testing::readUntil(agent.child->output(), agent.out, "\n", limit)) {
            return JSONValue();
        }
        try {
            return JSONValue::parse(agent.out.substr(0, agent.out.find('\n')));
        } catch (...) {
            return JSONValue();
        }
    }
    static std::string field(const JSONValue& reply, const char* key) {
        const JSONValue* value = reply[key];
        return value && value->asString() ? *value->asString() : "";
    }
};

TEST_F(PoolAgents, LeasesTakeTheIdlePhoneThenBootThenCreateAndAFourthWaitsForTheFirst) {
    TestbedDevice stopped = testbed.create("Stopped Phone");
    auto app = launch();

    Agent first = lease({"--waitSeconds", "0"});
    JSONValue one = leased(first);
    EXPECT_EQ(field(one, "deviceId"), "sim:" + phone.udid) << first.out << log;

    Agent second = lease({});
    JSONValue two = leased(second);
    EXPECT_EQ(field(two, "deviceId"), "sim:" + stopped.udid) << second.out << log;
    EXPECT_TRUE(TestbedDeviceSet::daemonRunning(stopped)) << "the pool booted the stopped phone";

    Agent third = lease({});
    JSONValue three = leased(third);
    EXPECT_TRUE(field(three, "name").starts_with("Obrisk_Pool_")) << third.out << log;
    EXPECT_TRUE(field(three, "deviceId").starts_with("sim:")) << third.out;

    // The fourth asks for the first one's phone by name: it waits in line until that is given back.
    Agent fourth = lease({"--name", "Agent Phone", "--waitSeconds", "120"});
    EXPECT_EQ(leased(fourth, 3s), JSONValue()) << fourth.out;
    first.child->closeInput();
    EXPECT_EQ(first.child->wait(), 0);
    JSONValue four = leased(fourth);
    EXPECT_EQ(field(four, "deviceId"), "sim:" + phone.udid) << fourth.out << log;

    for (Agent* agent : {&second, &third, &fourth}) {
        agent->child->closeInput();
        EXPECT_EQ(agent->child->wait(), 0);
    }
    EXPECT_TRUE(eventually([&] { return PoolClaims::read(home.store()).empty(); }))
        << "every lease's reservation is let go";
    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
}

} // namespace
} // namespace obrisk
