#pragma once

// The app model on the test's main loop with a virtual clock: scripted tools behind a fake SDK
// (simctl, adb and the emulator program answering from files the test writes), a real reservation
// store in a private folder, scriptable tool models and backends made to order.

#include "App/Feedback/ErrorLog.h"
#include "App/Model/Apps/AppsTool.h"
#include "App/Model/BackgroundWork.h"
#include "App/Model/Capture/CaptureModel.h"
#include "App/Model/Conditions/ConditionsTool.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/DesktopServices.h"
#include "App/Model/DeviceWorkTools.h"
#include "App/Model/Feedback/FeedbackModel.h"
#include "App/Model/Install/InstallModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Inventory/PanelGates.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/PairTool.h"
#include "App/Model/RecentAgentCalls.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/InputTakeBack.h"
#include "App/Model/Sessions/Reconnector.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Model/WindowModeStore.h"
#include "App/Panes/PaneStore.h"
#include "App/Shared/DeviceOwnership.h"
#include "App/Status/LiveStatus.h"
#include "Devices/Common/ConnectionLog.h"
#include "Runtime/Settings.h"

#include "FakeBackend.h"
#include "ModelFixture.h"

#include <deque>
#include <map>
#include <thread>
#include <tuple>

namespace obrisk {

// Writes the model's fields that only its own quit and Disconnect All paths set, and takes the steps
// only its own refresh start takes.
struct DevicesModelTestAccess {
    // Hands the fleet tool the parts it works across, as the start of refreshing does.
    static void linkFleet(DevicesModel& model) { model.linkFleet(); }
    static void setTerminating(DevicesModel& model, bool on) { model.teardown().isTerminating.set(on); }
    static void setDisconnectingAll(DevicesModel& model, bool on) {
        model.teardown().isDisconnectingAll.set(on);
    }
};

} // namespace obrisk

namespace obrisk::modeltest {

using namespace std::chrono_literals;

// A tool model whose answer a test chooses, and which can be held until the test lets it go.
struct ScriptedWork {
    bool answer = true;
    bool hold = false;
    OneShot<> gate;
    int calls = 0;
    boost::asio::awaitable<bool> run() {
        ++calls;
        if (hold) {
            co_await gate.value();
        }
        co_return answer;
    }
};

struct ScriptedApps : AppsTool {
    ScriptedWork work;
    boost::asio::awaitable<bool> finish(ManagedPlatform, Clock::Duration, OneShot<>) override {
        return work.run();
    }
};
struct ScriptedBuilds : BuildTool {
    ScriptedWork work;
    boost::asio::awaitable<bool> finish(std::string, Clock::Duration, OneShot<>) override {
        return work.run();
    }
};
struct ScriptedNetwork : NetworkUse {
    ScriptedWork work;
    boost::asio::awaitable<bool> finish(std::string, ManagedPlatform) override { return work.run(); }
};
struct ScriptedConditions : ConditionsTool {
    ScriptedWork work;
    boost::asio::awaitable<bool> restore(std::string, std::shared_ptr<DeviceController>) override {
        return work.run();
    }
};

struct ScriptedEmulators : EmulatorStarter {
    using EmulatorStarter::EmulatorStarter;
    std::vector<std::string> free{"emulator-5554", "emulator-5556"};
    std::exception_ptr startFailure;
    std::vector<std::pair<std::string, std::string>> started;
    boost::asio::awaitable<std::vector<std::string>> freeSerials() override { co_return free; }
    boost::asio::awaitable<void> launch(std::string avd, std::string serial, std::optional<EmulatorProfile>,
                                        std::optional<std::string>, bool, std::stop_token) override {
        started.emplace_back(avd, serial);
        if (startFailure) {
            std::rethrow_exception(startFailure);
        }
        co_return;
    }
};

struct DisconnectAllCore : DisconnectAllParticipant {
    std::optional<std::vector<std::string>> retained = std::vector<std::string>{};
    int begun = 0;
    int finished = 0;
    boost::asio::awaitable<std::optional<std::vector<std::string>>> beginDisconnectAll() override {
        ++begun;
        co_return retained;
    }
    boost::asio::awaitable<void> finishDisconnectAll() override {
        ++finished;
        co_return;
    }
};

struct FakeWindows : DeviceWindowPresenting {
    std::map<std::string, std::shared_ptr<DeviceSurface>> open_;
    std::vector<std::string> events;
    void open(const std::string& id, std::shared_ptr<DeviceSurface> surface) override {
        open_[id] = surface;
        events.push_back("open " + id);
    }
    void show(const std::string& id) override { events.push_back("show " + id); }
    void replace(const std::string& id, std::shared_ptr<DeviceSurface> surface) override {
        if (open_.contains(id)) {
            open_[id] = surface;
        }
        events.push_back("replace " + id);
    }
    void close(const std::string& id) override {
        open_.erase(id);
        events.push_back("close " + id);
    }
    std::optional<WindowFrame> frame(const std::string&) const override { return std::nullopt; }
    void move(const std::string&, WindowPoint) override { }
    void placeBeside(const std::string&, bool) override { }
};

// One simulator of the simctl stand-in's list: udid, name, state.
using SimulatorEntry = std::tuple<std::string, std::string, std::string>;

struct ModelHarness {
    FakeTools fake;
    VirtualClock clock;
    LoopMainExecutor main;
    MemorySettings settings;
    Tools tools{fake.paths(), clock};
    PrivateFolder storeFolder{"model-store"};
    // On the live clock: the store waits out another connection's hold on the database (a reader of
    // the claims, another process) by sleeping on its clock, and the virtual one moves only when a
    // test moves it, so that a busy moment would hold the store, and everything reading it, for good.
    DeviceOwnership store{storeFolder.path() / "claims.sqlite"};
    ErrorLog errors{200};
    std::shared_ptr<ConnectionLog> log = std::make_shared<ConnectionLog>(clock);
    std::shared_ptr<LiveStatus> liveStatus = std::make_shared<LiveStatus>();
    std::shared_ptr<PaneStore> panes = std::make_shared<PaneStore>();
    std::shared_ptr<FleetTool> fleet = std::make_shared<FleetTool>();
    std::shared_ptr<ScriptedApps> apps = std::make_shared<ScriptedApps>();
    std::shared_ptr<ScriptedBuilds> builds = std::make_shared<ScriptedBuilds>();
    std::shared_ptr<ScriptedNetwork> network = std::make_shared<ScriptedNetwork>();
    std::shared_ptr<ScriptedConditions> conditions = std::make_shared<ScriptedConditions>();
    std::shared_ptr<InspectorHooks> inspector = std::make_shared<InspectorHooks>();
    std::shared_ptr<ScriptedEmulators> emulators = std::make_shared<ScriptedEmulators>(tools, store);
    std::function<void()> wake;
    bool developerTools = true;
    bool selfTest = false;

    // Backends handed out by device id; a device without one gets a fresh default backend.
    std::map<std::string, std::deque<std::shared_ptr<FakeBackend>>> prepared;
    std::vector<std::pair<std::string, std::shared_ptr<FakeBackend>>> made;
    bool emulatorControllerAnswers = false;

    std::unique_ptr<DevicesModel> model;

    ModelHarness() {
        writeScript(fake.xcrun, "echo \"$*\" >> '" + file("xcrun.log") +
                                    "'\n"
                                    "if [ -f '" +
                                    file("block-next") +
                                    "' ]; then\n"
                                    "  rm '" +
                                    file("block-next") + "'; cp '" + file("sims.json") + "' '" +
                                    file("held.json") +
                                    "'\n"
                                    "  touch '" +
                                    file("blocked") +
                                    "'\n"
                                    "  while [ ! -f '" +
                                    file("release") +
                                    "' ]; do sleep 0.01; done\n"
                                    "  rm '" +
                                    file("release") + "'; cat '" + file("held.json") +
                                    "'; exit 0\nfi\n"
                                    "cat '" +
                                    file("sims.json") + "'\n");
        // While the file "hold-adb" is there, the debug bridge answers nothing (a slow server).
        writeScript(fake.adb, "echo \"$*\" >> '" + file("adb.log") +
                                  "'\n"
                                  "while [ -f '" +
                                  file("hold-adb") +
                                  "' ]; do sleep 0.01; done\n"
                                  "case \"$*\" in\n"
                                  "  'devices -l') cat '" +
                                  file("adb-devices.txt") +
                                  "';;\n"
                                  "  *'getprop ro.boot.qemu.avd_name') cat '" +
                                  file("avd-") +
                                  "'\"$2\" 2>/dev/null || exit 1;;\n"
                                  "  *) exit 9;;\nesac\n");
        writeScript(fake.emulator, "cat '" + file("avds.txt") + "'\n");
        simulators({});
        android("", "");
    }

    // Children and store jobs still running use the clock and resume the model: both must outlive
    // them.
    ~ModelHarness() {
        settle(300ms);
        model.reset();
        settle(100ms);
    }

    std::string file(const std::string& name) const { return (fake.root / name).string(); }

    // What the simctl stand-in lists from now on.
    void simulators(const std::vector<SimulatorEntry>& entries) {
        std::string json = R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-18-2": [)";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto& [udid, name, state] = entries[i];
            json +=
                (i ? "," : "") + std::string(R"({"udid": ")") + udid + R"(", "name": ")" + name +
                R"(", "state": ")" + state +
                R"(", "isAvailable": true, "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16"})";
        }
        writeFile(file("sims.json"), json + "]}}");
    }

    // What the debug bridge lists ("<serial> <state> ..." lines) and the emulator program's AVDs.
    void android(const std::string& deviceLines, const std::string& avds) {
        writeFile(file("adb-devices.txt"), "List of devices attached\n" + deviceLines);
        writeFile(file("avds.txt"), avds);
    }
    void avdName(const std::string& serial, const std::string& name) {
        writeFile(file("avd-") + serial, name);
    }

    DevicesModelServices services() {
        DevicesModelServices services;
        services.tools = &tools;
        services.emulatorDiscovery = fake.discovery;
        services.panes = panes;
        services.fleet = fleet;
        services.apps = apps;
        services.builds = builds;
        services.network = network;
        services.conditions = conditions;
        services.inspector = inspector;
        services.liveStatus = liveStatus;
        services.errorLog = &errors;
        services.connectionLog = log;
        services.selfTest = selfTest;
        services.hasDeveloperTools = [this] { return developerTools; };
        services.sessionOwnership = &store;
        services.sharedOwnership = &store;
        services.emulators = emulators;
        services.wake = [this](std::function<void()> onWake) {
            wake = onWake;
            return Subscription([this] { wake = nullptr; });
        };
        services.backends.simulator = [this](std::string udid, bool) {
            auto backend = take<FakeSimulatorBackend>(udid);
            return std::dynamic_pointer_cast<SimulatorScreenBackend>(backend);
        };
        services.backends.androidAgent = [this](std::string serial, DeviceKind kind, std::string) {
            auto backend = take<FakeAndroidBackend>(serial);
            if (auto android = std::dynamic_pointer_cast<FakeAndroidBackend>(backend)) {
                android->kind = kind;
            }
            return std::dynamic_pointer_cast<AndroidConnectionReporting>(backend);
        };
        services.backends.emulator = [this](std::string serial, std::optional<std::string>)
            -> boost::asio::awaitable<std::shared_ptr<AndroidConnectionReporting>> {
            return emulatorBackend(serial);
        };
        services.backends.iPhoneBridge = [this](std::string udid, std::optional<WifiRoute>,
                                                std::optional<CoreDeviceRoute>) {
            return std::static_pointer_cast<DeviceBackend>(take<FakeBackend>(udid));
        };
        services.backends.screenCapture = [this](std::string name) {
            return std::static_pointer_cast<DeviceBackend>(take<FakeBackend>("capture:" + name));
        };
        return services;
    }

    boost::asio::awaitable<std::shared_ptr<AndroidConnectionReporting>> emulatorBackend(std::string serial) {
        if (!emulatorControllerAnswers) {
            co_return nullptr;
        }
        auto backend = std::make_shared<FakeAndroidBackend>(DeviceKind::emulator);
        made.emplace_back(serial, backend);
        co_return backend;
    }

    template <class Kind>
    std::shared_ptr<FakeBackend> take(const std::string& deviceID) {
        std::shared_ptr<FakeBackend> backend;
        if (auto& queue = prepared[deviceID]; !queue.empty()) {
            backend = queue.front();
            queue.pop_front();
        } else {
            backend = std::make_shared<Kind>();
        }
        made.emplace_back(deviceID, backend);
        return backend;
    }

    template <class Kind = FakeBackend>
    std::shared_ptr<Kind> prepare(const std::string& deviceID) {
        auto backend = std::make_shared<Kind>();
        prepared[deviceID].push_back(backend);
        return backend;
    }

    DevicesModel& make() {
        model = std::make_unique<DevicesModel>(main, settings, services(), clock);
        return *model;
    }

    // Runs the main loop until `done` (bounded in real time; children and store threads run meanwhile).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        return pollUntil(main, done, limit);
    }

    bool busy() const { return tools.runningCount() > 0 || (model && model->isBusy()); }

    // Runs the loop until no child runs, the model's own work has ended and nothing has happened
    // for a while: every child, thread and task that can end without the clock has ended.
    void settle(std::chrono::milliseconds quiet = 30ms) {
        settleWhile([this] { return busy(); }, quiet);
    }

    // The same while some of the model's work is held on purpose: only the children it runs are
    // waited for.
    void settleHeld(std::chrono::milliseconds quiet = 30ms) {
        settleWhile([this] { return tools.runningCount() > 0; }, quiet);
    }

    void settleWhile(const std::function<bool()>& busy, std::chrono::milliseconds quiet) {
        auto lastWork = std::chrono::steady_clock::now();
        auto deadline = lastWork + 30s;
        while ((busy() || std::chrono::steady_clock::now() - lastWork < quiet) &&
               std::chrono::steady_clock::now() < deadline) {
            if (main.poll() > 0 || busy()) {
                lastWork = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    }

    // Lets what is ready reach its sleep, moves the clock on and lets what woke run.
    void advance(Clock::Duration by) {
        settle();
        clock.advance(by);
        settle();
    }

    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return await(main, std::move(operation));
    }
    void run(boost::asio::awaitable<void> operation) { await(main, std::move(operation)); }

    std::vector<std::string> ids() const {
        std::vector<std::string> seen;
        for (auto& row : model->inventory().targets.get()) {
            seen.push_back(row.id);
        }
        return seen;
    }

    int calls(const std::string& tool, const std::string& argumentLine) const {
        std::string log = readFile(fake.root / (tool + ".log"));
        int count = 0;
        for (std::size_t at = 0; (at = log.find(argumentLine + "\n", at)) != std::string::npos; ++at) {
            count += at == 0 || log[at - 1] == '\n' ? 1 : 0;
        }
        return count;
    }

    // Registers a live session on a reservation really held in the store.
    std::shared_ptr<FakeBackend>
    live(const DeviceTarget& target, std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>()) {
        auto resource = DeviceOwnership::resource(target.kind == DeviceKind::androidPhone ||
                                                          target.kind == DeviceKind::emulator
                                                      ? ControlPlatform::android
                                                      : ControlPlatform::iOS,
                                                  target.deviceID);
        auto lease = store.claim(resource, "Obrisk Devices");
        ManagedPlatform platform =
            target.kind == DeviceKind::simulator ? ManagedPlatform::iOSSimulator(target.deviceID)
            : target.kind == DeviceKind::iPhone  ? ManagedPlatform::iPhone(target.deviceID)
                                                 : ManagedPlatform::android(target.deviceID);
        model->sessions().installSession(
            target.id, SessionsModel::LiveSession{backend, clock.wallNow(), lease, platform});
        return backend;
    }

    // Lists the row, makes it live with a backend answering through `controller` and shows it on
    // the stage.
    std::shared_ptr<FakeBackend> showLive(const DeviceTarget& target,
                                          std::shared_ptr<DeviceController> controller) {
        auto rows = model->inventory().targets.get();
        rows.push_back(target);
        model->inventory().setTargets(rows);
        auto backend = std::make_shared<FakeBackend>();
        backend->controllerValue = std::move(controller);
        live(target, backend);
        model->shown().setSelectedID(target.id);
        model->windows().show(backend, target.id);
        settleHeld();
        return backend;
    }

    // Selects an Android device with a fresh backend and lets it connect.
    std::shared_ptr<FakeAndroidBackend> connect(const DeviceTarget& target) {
        auto backend = prepare<FakeAndroidBackend>(target.deviceID);
        model->selection().select(target);
        EXPECT_TRUE(runUntil([&] { return model->sessions().live().contains(target.id); }));
        settle();
        return backend;
    }

    std::vector<std::string> logged() const { return log->events(); }
    bool loggedLine(const std::string& line) const {
        auto events = log->events();
        return std::find(events.begin(), events.end(), line) != events.end();
    }
};

} // namespace obrisk::modeltest
