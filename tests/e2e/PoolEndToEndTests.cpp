// Agents lease pooled iOS simulators from the headless app over the real control socket, each
// through a lease session of the command-line tool of its own: the testbed set's idle booted phone
// first, then its stopped phone (booted for the pool), then a simulator the pool creates, and a
// fourth agent that waits in line for the first one's phone; what the pool booted is shut down once
// idle while the headless app stays up; and an agent's boot that the memory reserve refuses.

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
// the test machine, and shuts down what the pool booted after 5 s idle.
struct PoolAgents : testing::AgentAppFixture {
    PoolAgents() {
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true, "devicePoolReserveBytes": 0,)"
            << R"( "devicePoolIdleSeconds": 5})";
    }

    // `obrisk-devices lease iOS ...`: holds its device until its input closes.
    struct Agent {
        std::unique_ptr<testing::SpawnedChild> child;
        std::string out;
    };
    Agent lease(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"lease", "iOS"});
        return {
            std::make_unique<testing::SpawnedChild>(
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

    // Each may wait a while: a maintenance pass can hold the pool's admission for a moment.
    Agent first = lease({"--waitSeconds", "60"});
    JSONValue one = leased(first);
    EXPECT_EQ(field(one, "deviceId"), "sim:" + phone.udid) << first.out << log;

    Agent second = lease({"--waitSeconds", "60"});
    JSONValue two = leased(second);
    EXPECT_EQ(field(two, "deviceId"), "sim:" + stopped.udid) << second.out << log;
    EXPECT_TRUE(TestbedDeviceSet::daemonRunning(stopped)) << "the pool booted the stopped phone";

    Agent third = lease({"--waitSeconds", "60"});
    JSONValue three = leased(third);
    EXPECT_TRUE(field(three, "name").starts_with("Obrisk_Pool_")) << third.out << log;
    EXPECT_TRUE(field(three, "deviceId").starts_with("sim:")) << third.out;

    // The fourth asks for the first one's phone by name: it waits in line until that is given back.
    Agent fourth = lease({"--name", "Agent Phone", "--waitSeconds", "120"});
    EXPECT_EQ(leased(fourth, 3s), JSONValue()) << fourth.out;
    first.child->closeInput();
    EXPECT_EQ(first.child->wait(), 0);
    JSONValue four = leased(fourth, 240s);
    EXPECT_EQ(field(four, "deviceId"), "sim:" + phone.udid) << fourth.out << log;

    for (Agent* agent : {&second, &third, &fourth}) {
        agent->child->closeInput();
        EXPECT_EQ(agent->child->wait(), 0);
    }
    EXPECT_TRUE(eventually([&] { return PoolClaims::read(home.store()).empty(); }))
        << "every lease's reservation is let go";
    // A maintenance pass (every 15 s) shuts down what the pool booted, and only that.
    EXPECT_TRUE(eventually([&] { return !TestbedDeviceSet::daemonRunning(stopped); }, 120s))
        << "the pool's idle phone is shut down" << log;
    EXPECT_TRUE(TestbedDeviceSet::daemonRunning(phone)) << "the phone the pool found running keeps running";

    // The pool's clean-up kept the app awake until now; with nothing left to shut down it would quit
    // after five idle minutes (that rule runs on the virtual clock in the control plane's tests). A
    // person's quit ends it here, leaving the phone it found running.
    EXPECT_FALSE(app->ended()) << "the app quit while the pool still had devices to shut down" << log;
    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
    EXPECT_TRUE(TestbedDeviceSet::daemonRunning(phone)) << "quitting leaves the found phone running";
}

// A reserve above all the memory there is: an agent's boot of the stopped phone is refused, and
// the refusal names the running phone to stop.
struct PoolAgentsShortOfMemory : testing::AgentAppFixture {
    PoolAgentsShortOfMemory() {
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true, "devicePoolReserveBytes": 1000000000000000})";
    }
};

TEST_F(PoolAgentsShortOfMemory, ABootAboveTheReserveIsRefusedNamingTheRunningPhone) {
    TestbedDevice stopped = testbed.create("Stopped Phone");
    auto app = launch();
    const std::string id = "sim:" + stopped.udid;
    ASSERT_TRUE(eventually([&] { return client({"list"}).out.find(id) != std::string::npos; }, 60s)) << log;
    testing::ChildResult refused = client({"boot", id});
    EXPECT_EQ(refused.status, 1) << refused.out << log;
    // The app reads this machine's real memory pressure: while it stalls (a loaded test machine just
    // after a build), nothing boots and the refusal says so instead of giving the sum.
    const bool underPressure =
        refused.err.find("This computer is under memory pressure, so Stopped Phone can't boot now.") !=
        std::string::npos;
    if (!underPressure) {
        EXPECT_NE(refused.err.find("Booting Stopped Phone needs 1000001.2 GB available including reserve; "),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find(" GB is available. Stop Agent Phone or close applications, then retry."),
                  std::string::npos)
            << refused.err;
    }
    EXPECT_FALSE(TestbedDeviceSet::daemonRunning(stopped)) << "nothing booted";
    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
}

} // namespace
} // namespace obrisk
