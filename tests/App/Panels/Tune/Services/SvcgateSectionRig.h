#pragma once

// The simulator services section over the real pieces: the app model on the test's loop (its fleet
// tool holding claims in the real reservation store), its simulators listed from the testbed's device
// set, and the simulator services over the testbed's simctl and this build's perfprobe and svcgate,
// with the launchd override stores and the journals in a private folder. File dialogs answer from the
// test's own folder.
//
//   SvcgateSectionRig rig;                          // one shut-down iOS 27.2 simulator, listed
//   TuneSvcgate state(rig.model->fleet(), rig.services, rig.dialogs, rig.target());
//   rig.run(state.refresh({}));
//
// Main thread only.

#include "App/Control/DevicesModelAgents.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/ModelHarness.h"
#include "App/Panels/Tune/Services/ProfileFileDialogs.h"
#include "App/Services/SvcgateServices.h"
#include "Runtime/OneShot.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace obrisk::modeltest {

constexpr const char* latestSimulatorRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-27-2";

// Answers the section's dialogs with the paths a test sets; `held` keeps the next answer back until
// the test lets it go.
struct ScriptedProfileDialogs : ProfileFileDialogs {
    std::optional<std::filesystem::path> open;
    std::optional<std::filesystem::path> save;
    std::string proposedName;
    int opened = 0;
    bool held = false;
    OneShot<> release;

    boost::asio::awaitable<std::optional<std::filesystem::path>> chooseToOpen() override {
        ++opened;
        if (held) {
            co_await release.value();
        }
        co_return open;
    }
    boost::asio::awaitable<std::optional<std::filesystem::path>>
    chooseToSave(std::string defaultName) override {
        proposedName = std::move(defaultName);
        co_return save;
    }
};

// Simulator services answering from fields the test sets, for what the real ones cannot be made to
// answer; `hold` keeps the next status read back until the test lets it go, and `movedTo` starts a
// fleet operation on that device while an offline preview is made.
struct ScriptedSimulatorServices : SimulatorServices {
    ServiceStatus answer;
    std::exception_ptr statusFailure;
    std::exception_ptr catalogFailure;
    int statusReads = 0;
    int catalogReads = 0;
    bool hold = false;
    OneShot<> release;
    std::optional<std::string> movedTo; // the preview's simulator is taken by a fleet operation
    FleetTool* fleet = nullptr;

    boost::asio::awaitable<std::vector<ServiceCategory>> catalog() override {
        ++catalogReads;
        if (catalogFailure) {
            std::rethrow_exception(catalogFailure);
        }
        co_return std::vector<ServiceCategory>{{"siri", "Siri", "Siri stops.", {"a", "b"}}};
    }
    boost::asio::awaitable<ServiceStatus> status(std::string, Set, std::stop_token) override {
        ++statusReads;
        if (hold) {
            hold = false;
            co_await release.value();
        }
        if (statusFailure) {
            std::rethrow_exception(statusFailure);
        }
        co_return answer;
    }
    boost::asio::awaitable<ServiceSelection> leanSelection(std::set<std::string>, std::stop_token) override {
        co_return ServiceSelection{{"siri"}, std::nullopt};
    }
    boost::asio::awaitable<ServicePreview> offlinePreview(ServiceSelection, OverrideStates,
                                                          std::optional<ServiceReceipt>,
                                                          std::set<std::string>, std::set<std::string>, bool,
                                                          Set, std::stop_token) override {
        if (movedTo) {
            fleet->busy.set({{*movedTo, "booting"}});
        }
        co_return ServicePreview{};
    }
    boost::asio::awaitable<ServicePreview> previewLive(std::string, ServiceSelection, std::set<std::string>,
                                                       bool, Set, std::stop_token) override {
        co_return ServicePreview{};
    }
    boost::asio::awaitable<void> apply(std::string, ServiceSelection, ServicePlan, std::set<std::string>,
                                       bool, Set, std::stop_token) override {
        co_return;
    }
    boost::asio::awaitable<ServiceLiveOutcome>
    applyConfirmedLive(std::string, ServicePreview, std::set<std::string>, Set, std::stop_token) override {
        co_return ServiceLiveOutcome{};
    }
    boost::asio::awaitable<ServiceVerification> verify(std::string, std::optional<ServiceSelection>,
                                                       std::set<std::string>, Set, std::stop_token) override {
        co_return ServiceVerification{};
    }
    boost::asio::awaitable<std::string> storage(std::string, Set, std::stop_token) override { co_return ""; }
    boost::asio::awaitable<std::vector<ControlDevice>> members(SimulatorDeviceSet, std::stop_token) override {
        co_return std::vector<ControlDevice>{};
    }
    boost::asio::awaitable<std::string> cloneRepair(std::string, std::string, ControlPerformanceAction,
                                                    std::optional<std::string>, Set,
                                                    std::stop_token) override {
        co_return "";
    }
};

// Names the launchd store root for this process and the testbed devices it boots.
struct StoreRoot {
    explicit StoreRoot(const std::filesystem::path& root) : path(root) {
        ::setenv("OBRISK_SIMULATOR_STORE_ROOT", root.c_str(), 1);
    }
    ~StoreRoot() { ::unsetenv("OBRISK_SIMULATOR_STORE_ROOT"); }
    std::filesystem::path path;
};

struct SvcgateSectionRig {
    explicit SvcgateSectionRig(ModelHarness& harness, const std::string& runtime = latestSimulatorRuntime)
        : harness(harness), device(testbed.create("Lab Phone", runtime)) {
        std::string exports;
        for (auto& [name, value] : testbed.environment()) {
            exports += "export " + name + "='" + value + "'\n";
        }
        writeScript(harness.fake.xcrun,
                    exports + "exec '" +
                        (testbed::TestbedHarness::developerFolder() / "usr/bin/xcrun").string() +
                        "' \"$@\"\n");
        model = harness.model ? harness.model.get() : &harness.make();
        agents = std::make_unique<DevicesModelAgents>(AgentParts::of(*model));
        services = std::make_shared<SvcgateServices>(
            *agents,
            SvcgateServices::Locations{
                storeRoot.path.string(), (folder.path() / "journals").string(), OBRISK_BIN_DIR, {}, {}},
            Clock::live());
        // What a first boot of the simulator leaves behind: the folder of its launchd override store.
        std::filesystem::create_directories(
            std::filesystem::path(services->storePath(device.udid)).parent_path());
        list();
    }

    // The simulators as the inventory reads them now.
    void list() {
        EXPECT_TRUE(harness.run(model->inventory().refreshVirtualInventory(DeviceKind::simulator)));
    }
    DeviceTarget target() const {
        for (const DeviceTarget& row : model->inventory().targets.get()) {
            if (row.deviceID == device.udid) {
                return row;
            }
        }
        ADD_FAILURE() << "the simulator is not listed";
        return {};
    }
    // Boots the simulator in the testbed and lists it again; its launchd's pid.
    int boot() {
        int daemon = testbed::TestbedBoot::boot(testbed.set(), device);
        list();
        return daemon;
    }
    // Waits until no fleet operation runs.
    bool fleetIdle() {
        return harness.runUntil([&] { return model->fleet().inFlight.empty() && !harness.busy(); }, 60s);
    }

    ModelHarness& harness;
    PrivateFolder folder{"svcgate-section"};
    StoreRoot storeRoot{folder.path() / "tmp"};
    testbed::TestbedHarness testbed;
    TestbedDevice device;
    DevicesModel* model = nullptr;
    std::unique_ptr<DevicesModelAgents> agents;
    std::shared_ptr<SvcgateServices> services;
    std::shared_ptr<ScriptedProfileDialogs> dialogs = std::make_shared<ScriptedProfileDialogs>();
};

} // namespace obrisk::modeltest
