// One full inventory refresh with eight running emulators, against tools that answer at once: the
// refresh through the model, the same child programs run without it (the peer), and the model's
// own work on the same answers without any child. The model's share is the last over the first.

#include "App/Feedback/ErrorLog.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/DeviceInventoryRead.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Panes/PaneStore.h"
#include "App/Shared/DeviceOwnership.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace obrisk {
namespace {

constexpr int emulatorCount = 8;

struct FakeSDK {
    PrivateFolder folder{"model-bench"};
    std::filesystem::path root = folder.path();
    std::string devices;
    std::string avds;
    std::string simulators;

    FakeSDK() {
        devices = "List of devices attached\n";
        for (int i = 0; i < emulatorCount; ++i) {
            int port = 5554 + 2 * i;
            devices += "emulator-" + std::to_string(port) +
                       " device product:sdk model:sdk_gphone64 transport_id:" + std::to_string(i) + "\n";
            avds += "Pixel_" + std::to_string(i) + "\n";
        }
        avds += "Tablet_API_35\n";
        simulators = R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-18-2": [)";
        for (int i = 0; i < 6; ++i) {
            simulators +=
                (i ? "," : "") + std::string(R"({"udid": "U)") + std::to_string(i) +
                R"(", "name": "iPhone )" + std::to_string(10 + i) +
                R"(", "state": "Shutdown", "isAvailable": true, "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16"})";
        }
        simulators += "]}}";
        write("devices.txt", devices);
        write("avds.txt", avds);
        write("sims.json", simulators);
        script("sdk/platform-tools/adb",
               "case \"$*\" in\n  'devices -l') cat '" + path("devices.txt") +
                   "';;\n  *getprop*) s=$2; echo \"Pixel_$(( (${s#emulator-} - 5554) / 2 ))\";;\nesac\n");
        script("sdk/emulator/emulator", "cat '" + path("avds.txt") + "'\n");
        script("xcrun", "cat '" + path("sims.json") + "'\n");
    }

    std::string path(const std::string& name) const { return (root / name).string(); }
    void write(const std::string& name, const std::string& text) const { std::ofstream(root / name) << text; }
    void script(const std::string& name, const std::string& body) const {
        std::filesystem::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "#!/bin/sh\n" << body;
        ::chmod((root / name).c_str(), 0755);
    }
    ToolPaths paths() const {
        ToolPaths::Environment environment{{"ANDROID_HOME", path("sdk")}, {"OBRISK_XCRUN", path("xcrun")}};
        return ToolPaths(environment, root / "home");
    }
};

template <class T>
void runOnLoop(LoopMainExecutor& main, boost::asio::awaitable<T> operation) {
    bool done = false;
    boost::asio::co_spawn(main.executor(), std::move(operation),
                          [&](std::exception_ptr, auto&&...) { done = true; });
    main.runUntil([&] { return done; }, std::chrono::seconds(60));
}

struct Rig {
    FakeSDK sdk;
    VirtualClock clock;
    LoopMainExecutor main;
    MemorySettings settings;
    Tools tools{sdk.paths(), clock};
    PrivateFolder storeFolder{"model-bench-store"};
    DeviceOwnership store{storeFolder.path() / "claims.sqlite", clock};
    ErrorLog errors{200};
    std::unique_ptr<DevicesModel> model;

    Rig() {
        DevicesModelServices services;
        services.tools = &tools;
        services.emulatorDiscovery = storeFolder.path() / "none";
        services.errorLog = &errors;
        services.selfTest = true;
        services.sessionOwnership = &store;
        services.sharedOwnership = &store;
        services.wake = [](std::function<void()>) { return Subscription(); };
        services.panes = std::make_shared<PaneStore>(&settings, &clock);
        model = std::make_unique<DevicesModel>(main, settings, std::move(services), clock);
    }
};

void BM_FullRefreshThroughTheModel(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        runOnLoop(rig.main, rig.model->inventory().refresh());
    }
    state.counters["rows"] = static_cast<double>(rig.model->inventory().targets.get().size());
}
BENCHMARK(BM_FullRefreshThroughTheModel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same child programs, the Apple chain beside the Android chain, without the model.
boost::asio::awaitable<void> appleChain(Tools* tools) {
    std::vector<std::string> arguments{"simctl", "list", "devices", "available", "--json"};
    co_await tools->run(tools->xcrun(), std::move(arguments), std::chrono::seconds(30));
}

boost::asio::awaitable<void> androidChain(Tools* tools) {
    std::vector<std::string> list{"devices", "-l"};
    co_await tools->run(tools->adb(), list, std::chrono::seconds(10));
    for (int i = 0; i < emulatorCount; ++i) {
        std::vector<std::string> name{"-s", "emulator-" + std::to_string(5554 + 2 * i), "shell", "getprop",
                                      "ro.boot.qemu.avd_name"};
        co_await tools->run(tools->adb(), std::move(name), std::chrono::seconds(3));
    }
    co_await tools->run(tools->adb(), list, std::chrono::seconds(10));
    std::vector<std::string> avds{"-list-avds"};
    co_await tools->run(tools->emulator(), std::move(avds), std::chrono::seconds(30));
}

void BM_SameChildrenWithoutTheModel(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        int done = 0;
        boost::asio::co_spawn(rig.main.executor(), appleChain(&rig.tools),
                              [&](std::exception_ptr) { ++done; });
        boost::asio::co_spawn(rig.main.executor(), androidChain(&rig.tools),
                              [&](std::exception_ptr) { ++done; });
        rig.main.runUntil([&] { return done == 2; }, std::chrono::seconds(60));
    }
}
BENCHMARK(BM_SameChildrenWithoutTheModel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model's own work on the same answers: parsing every answer into rows, merging and
// publishing both reads and checking presence, with no child at all.
void BM_ModelWorkOnTheSameAnswers(benchmark::State& state) {
    Rig rig;
    auto& model = *rig.model;
    for (auto _ : state) {
        std::vector<DeviceTarget> simulators = SimulatorInventoryParser::rows(rig.sdk.simulators);
        std::vector<DeviceTarget> android;
        std::istringstream lines(rig.sdk.devices);
        std::string line;
        std::getline(lines, line);
        int index = 0;
        while (std::getline(lines, line)) {
            if (auto entry = AdbDeviceLine::parse(line)) {
                android.push_back(
                    runningEmulatorRow(entry->serial, "Pixel_" + std::to_string(index++), true));
            }
        }
        android.push_back(stoppedEmulatorRow("Tablet_API_35"));
        benchmark::DoNotOptimize(
            model.inventory().publishVirtualInventory(simulators, DeviceKind::simulator, std::nullopt));
        benchmark::DoNotOptimize(
            model.inventory().publishVirtualInventory(android, DeviceKind::emulator, std::nullopt));
    }
}
BENCHMARK(BM_ModelWorkOnTheSameAnswers)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace obrisk
