#pragma once

// The central model over a booted testbed simulator: the simulator backend and its real controller,
// whose simctl is the testbed's, run through `harness.fake.xcrun` (a script that points the stand-in
// at the test's private device set, after `prelude` when one is given). `start` lists the
// simulators, shows the phone and waits until its session is live.
//
//   SimulatorTestbedModel rig("Data Phone");
//   rig.start(services);                          // services from rig.harness.services()
//   rig.makeModel(services, {}, adjust);          // or: the model alone, the phone not shown
//   rig.agent->listApps();  rig.model->appData(); rig.stop();
//
// Main thread only.

#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Devices/Simulator/Session/SimulatorDeviceBackend.h"
#include "Platform/Simulator/TestbedSimPlatform.h"

#include "App/Model/ModelHarness.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace obrisk::modeltest {

struct SimulatorTestbedModel {
    explicit SimulatorTestbedModel(const std::string& name) : device(testbed.bootNew(name)) { }

    using Adjust = std::function<void(SimulatorBackendServices&, SimulatorController::Options&)>;

    // Makes the model with `services` (the simulator backend filled in here) and shows the phone.
    void start(DevicesModelServices services, const std::string& prelude = {}, const Adjust& adjust = {}) {
        makeModel(std::move(services), prelude, adjust);
        if (!::testing::Test::HasFatalFailure()) {
            showPhone();
        }
    }
    // Sets the controller's screen reader to the test's stand-in worker program (bin/sim-ax-worker),
    // which finds this test's device set as the app's worker would through the app's environment.
    // Without it the controller reads no screen.
    Adjust readingTheScreen() {
        return [this](SimulatorBackendServices&, SimulatorController::Options& agents) {
            agents.accessibilityWorker = SimAccessibilityProcess::Command{
                "/usr/bin/env",
                {"OBRISK_TESTBED_DEVICES=" + testbed.set().folder().string(),
                 "OBRISK_DEVELOPER_DIR=" + testbed::TestbedHarness::developerFolder().string(),
                 std::string(OBRISK_BIN_DIR) + "/sim-ax-worker", "--simulator-accessibility-worker",
                 device.udid}};
        };
    }
    // Makes the model and lists the simulators; `adjust` changes the backend's and the
    // controller's options first.
    void makeModel(DevicesModelServices services, const std::string& prelude = {},
                   const Adjust& adjust = {}) {
        std::string exports;
        for (auto& [name, value] : testbed.environment()) {
            exports += "export " + name + "='" + value + "'\n";
        }
        writeScript(harness.fake.xcrun,
                    exports + prelude + "exec '" +
                        (testbed::TestbedHarness::developerFolder() / "usr/bin/xcrun").string() +
                        "' \"$@\"\n");
        SimulatorBackendServices simulators;
        simulators.main = &harness.main;
        simulators.runtime = &runtime;
        simulators.tools = &harness.tools;
        simulators.connectionLog = harness.log;
        SimulatorController::Options agents;
        agents.runtime = &runtime;
        agents.xcrun = harness.fake.xcrun;
        agents.scratch = scratch.path();
        const Tools* tools = &harness.tools;
        Tools::Environment environment = testbed.environment();
        agents.run = [tools, environment](std::filesystem::path tool, std::vector<std::string> arguments,
                                          Clock::Duration timeout) {
            return tools->run(std::move(tool), std::move(arguments), timeout, environment);
        };
        agents.accessibilityWorker = SimAccessibilityProcess::Command{"/bin/false", {}};
        if (adjust) {
            adjust(simulators, agents);
        }
        simulators.makeLive = simulatorControllerMaker(agents);
        services.backends.simulator = simulatorBackendMaker(simulators);
        harness.model =
            std::make_unique<DevicesModel>(harness.main, harness.settings, services, harness.clock);
        model = harness.model.get();
        ASSERT_TRUE(harness.run(model->inventory().refreshVirtualInventory(DeviceKind::simulator)));
    }
    // Selects the phone and waits until its session is live.
    void showPhone() {
        using namespace std::chrono_literals;
        for (const auto& target : model->inventory().targets.get()) {
            if (target.id == id) {
                model->selection().select(target);
            }
        }
        ASSERT_TRUE(harness.runUntil(
            [&] {
                auto session = model->sessions().live().find(id);
                return session != model->sessions().live().end() && !model->isBusy();
            },
            60s));
        agent = model->sessions().live().find(id)->second.backend->controller();
        ASSERT_TRUE(agent);
    }
    // Lets go of the controller and ends the phone's session.
    void stop() {
        agent.reset();
        if (model && model->sessions().live().contains(id)) {
            harness.run(model->teardown().disconnect(id));
        }
    }
    // simctl's output for `arguments`, through the same script the controller runs.
    std::string simctl(std::vector<std::string> arguments) {
        using namespace std::chrono_literals;
        arguments.insert(arguments.begin(), "simctl");
        return harness.run(harness.tools.run(harness.fake.xcrun, std::move(arguments), 30s));
    }

    testbed::TestbedHarness testbed;
    TestbedDevice device;
    TestbedSimPlatform platform{
        {testbed.set().folder(), testbed::TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    ModelHarness harness;
    DevicesModel* model = nullptr;
    std::string id = "sim:" + device.udid;
    PrivateFolder scratch{"simulator-testbed-model"};
    std::shared_ptr<DeviceController> agent;
};

} // namespace obrisk::modeltest
