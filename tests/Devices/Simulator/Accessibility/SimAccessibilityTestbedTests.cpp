// The worker over the testbed simulator: a real device daemon, the app's worker entry in a child
// process, the client in this one.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAX.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "Platform/Simulator/TestbedClient.h"
#include "SimAXStandIn.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using Kind = SimAccessibilityQuery::Kind;

// The client's clock stands still, so no allowance of the client's runs out while the worker starts
// on a loaded machine; the worker keeps its own limits on its live clock, and a query that one of
// them ended is asked again within a generous bound, since what these tests check is the answer.
struct TestbedWorker {
    explicit TestbedWorker(const testbed::TestbedHarness& harness, const TestbedDevice& device)
        : client(device.udid, command(harness, device), still) { }

    // The worker finds the test's private device set through the environment it is given, as the
    // app's worker inherits the app's.
    static SimAccessibilityProcess::Command command(const testbed::TestbedHarness& harness,
                                                    const TestbedDevice& device) {
        return {"/usr/bin/env",
                {"OBRISK_TESTBED_DEVICES=" + harness.set().folder().string(),
                 "OBRISK_DEVELOPER_DIR=" + testbed::TestbedHarness::developerFolder().string(),
                 std::string(OBRISK_BIN_DIR) + "/sim-ax-worker", "--simulator-accessibility-worker",
                 device.udid}};
    }

    SimAccessibilityReply ask(Kind kind, std::optional<std::int32_t> pid = {}) {
        const auto giveUp = std::chrono::steady_clock::now() + 180s;
        for (;;) {
            boost::asio::io_context io;
            auto reply =
                boost::asio::co_spawn(io, client.query(kind, pid, true, 8s), boost::asio::use_future);
            io.run();
            try {
                return reply.get();
            } catch (const ControlError& failure) {
                if (std::chrono::steady_clock::now() > giveUp) {
                    throw;
                }
            }
        }
    }

    VirtualClock still;
    SimAccessibilityProcess client;
};

std::size_t countNodes(const ControlNode& node, const std::function<bool(const ControlNode&)>& match) {
    std::size_t count = match(node) ? 1 : 0;
    for (const ControlNode& child : node.children) {
        count += countNodes(child, match);
    }
    return count;
}

TEST(SimAccessibilityTestbed, ReadsTheFrontAppAndSpringBoardThroughTheWorker) {
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Reader Phone");
    auto daemon = TestbedClient::connect(device.socket());
    SimValue home = daemon->call(TestbedCalls::Frontmost{}).result;
    ASSERT_TRUE(home.find("pid"));
    std::int32_t springBoard = static_cast<std::int32_t>(home.find("pid")->asInteger().value_or(0));
    ASSERT_FALSE(daemon->call(TestbedCalls::Launch{.bundleID = "local.obrisk.testbed.Catalogue"}).error);

    TestbedWorker worker(harness, device);
    SimAccessibilityReply tree = worker.ask(Kind::tree);
    std::optional<ControlNode> root = SimAX::tree(tree.readings, 390, 844);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->role, "window");
    EXPECT_EQ(countNodes(*root, [](const ControlNode& node) { return node.role == "cell"; }), 200u);
    EXPECT_EQ(tree.rootFrame, (SimAXRect{0, 0, 390, 844}));

    EXPECT_EQ(worker.ask(Kind::foreground).bundle, "local.obrisk.testbed.Catalogue");
    EXPECT_EQ(worker.ask(Kind::geometry).rootFrame, (SimAXRect{0, 0, 390, 844}));
    SimAccessibilityReply system = worker.ask(Kind::application, springBoard);
    ASSERT_FALSE(system.readings.empty());
    EXPECT_EQ(system.readings[0].label, "SpringBoard");
}

TEST(SimAccessibilityTestbed, AccessibilityIsTurnedOnWhereTheRuntimeStartsWithoutIt) {
    testbed::TestbedHarness harness;
    std::ofstream(harness.set().folder() / "knobs.json") << R"({"accessibilityUnloaded": true})";
    // An older runtime wakes accessibility; a newer one goes through the automation bootstrap.
    for (const std::string& runtime : {std::string(TestbedDeviceSet::defaultRuntime),
                                       std::string("com.apple.CoreSimulator.SimRuntime.iOS-27-0")}) {
        TestbedDevice device = harness.boot(harness.create("Unloaded Phone", runtime));
        TestbedWorker worker(harness, device);
        SimAccessibilityReply tree = worker.ask(Kind::tree);
        ASSERT_FALSE(tree.readings.empty()) << runtime;
        EXPECT_EQ(tree.readings[0].label, "SpringBoard") << runtime;
    }
}

} // namespace
} // namespace obrisk
