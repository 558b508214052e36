#include "App/Simulator/Session/SimulatorDeviceBackend.h"
#include "Platform/Simulator/TestbedSimPlatform.h"

#include "App/Model/ModelHarness.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;
using namespace std::chrono_literals;

// The app model with the app's own simulator backend over a whole testbed device: the daemon, its
// shared screen, and the simctl stand-in as the model's xcrun.
struct SimulatorSessionTestbed : ::testing::Test {
    testbed::TestbedHarness testbed;
    TestbedDevice device = testbed.bootNew("Session Phone");
    TestbedSimPlatform platform{
        {testbed.set().folder(), testbed::TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    ModelHarness harness;
    DevicesModel* model = nullptr;
    std::string id = "sim:" + device.udid;

    void SetUp() override {
        std::string exports;
        for (auto& [name, value] : testbed.environment()) {
            exports += "export " + name + "='" + value + "'\n";
        }
        writeScript(harness.fake.xcrun,
                    exports + "exec '" +
                        (testbed::TestbedHarness::developerFolder() / "usr/bin/xcrun").string() +
                        "' \"$@\"\n");
        DevicesModelServices services = harness.services();
        SimulatorBackendServices simulators;
        simulators.main = &harness.main;
        simulators.runtime = &runtime;
        simulators.tools = &harness.tools;
        simulators.connectionLog = harness.log;
        simulators.preferIndigo = true; // the route another program can take over
        services.backends.simulator = simulatorBackendMaker(simulators);
        harness.model =
            std::make_unique<DevicesModel>(harness.main, harness.settings, services, harness.clock);
        model = harness.model.get();
        ASSERT_TRUE(harness.run(model->refreshVirtualInventory(DeviceKind::simulator)));
    }

    void TearDown() override {
        if (model->sessions().contains(id)) {
            harness.run(model->disconnect(id));
        }
    }

    std::string tool(std::vector<std::string> arguments) {
        return harness.run(harness.tools.run(harness.fake.xcrun, std::move(arguments), 30s));
    }
    std::string flag() {
        return tool(
            {"simctl", "spawn", device.udid, "notifyutil", "-g", "com.apple.coredevice.dtuhidd.active"});
    }
    std::shared_ptr<DeviceBackend> backend() const {
        auto session = model->sessions().find(id);
        return session == model->sessions().end() ? nullptr : session->second.backend;
    }
};

TEST_F(SimulatorSessionTestbed, AnotherProgramsHoldIsSeenAndTakenBackWithAFreshSession) {
    std::optional<DeviceTarget> target;
    for (const auto& row : model->targets.get()) {
        if (row.id == id) {
            target = row;
        }
    }
    ASSERT_TRUE(target);
    model->select(*target);
    ASSERT_TRUE(harness.runUntil([&] { return backend() != nullptr; }, 60s));
    auto first = backend();
    ASSERT_TRUE(std::dynamic_pointer_cast<SimulatorDeviceBackend>(first));
    ASSERT_TRUE(harness.runUntil([&] { return first->surface()->videoSize().has_value(); }, 20s));
    EXPECT_EQ(first->surface()->videoSize(), (PictureSize{1170, 2532}));
    RasterImage picture = harness.run(first->screenshot());
    EXPECT_EQ(picture.width, 1170);
    EXPECT_EQ(picture.height, 2532);

    tool({"simctl", "spawn", device.udid, "notifyutil", "-s", "com.apple.coredevice.dtuhidd.active", "1"});
    model->recheckSimulatorInput(std::nullopt);
    ASSERT_TRUE(harness.runUntil([&] { return model->simulatorInputTakenOver(); }, 20s));

    model->takeBackSimulatorInput(std::nullopt);
    EXPECT_FALSE(model->simulatorInputTakenOver());
    ASSERT_TRUE(harness.runUntil([&] { return backend() && backend() != first && !model->isBusy(); }, 60s));
    EXPECT_EQ(model->phase.get(), ConnectionPhase::live());
    EXPECT_EQ(flag(), "com.apple.coredevice.dtuhidd.active 0\n");
    EXPECT_FALSE(std::dynamic_pointer_cast<SimulatorDeviceBackend>(first)->core().framebuffer())
        << "the old session's services were stopped";

    model->recheckSimulatorInput(id);
    harness.settle(200ms);
    EXPECT_FALSE(model->simulatorInputTakenOver());
}

} // namespace
} // namespace obrisk
