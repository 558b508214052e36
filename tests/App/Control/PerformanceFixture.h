#pragma once

// The performance host over fakes of the simulator services, the emulator, the memory readings and
// the fleet tool, on the test thread's main loop. The model runs the real perfprobe of this build
// when the host asks for it; other tools only record their command lines.

#include "App/Control/AppPerformanceHost.h"
#include "App/Control/FakeAgentModel.h"
#include "App/Control/MainLoop.h"
#include "DeviceManagement/ProcessRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace obrisk::testing {

inline std::string buildBinaries() {
    return OBRISK_BIN_DIR;
}

// The fake model, except that perfprobe really runs.
class PerfprobeModel : public FakeAgentModel {
public:
    using FakeAgentModel::FakeAgentModel;

    std::vector<std::string> helperRuns;
    std::stop_token helperStop; // of the last perfprobe run

    boost::asio::awaitable<std::string> runTool(std::string executable, std::vector<std::string> arguments,
                                                std::chrono::seconds timeout, std::stop_token stop) override {
        if (!executable.ends_with("/perfprobe")) {
            co_return co_await FakeAgentModel::runTool(executable, arguments, timeout, stop);
        }
        std::string run = executable;
        if (!arguments.empty()) {
            run += " " + arguments[0];
        }
        helperRuns.push_back(run);
        helperStop = stop;
        SystemProcessRunner runner;
        ProcessRequest request(executable, std::move(arguments), double(timeout.count()), 1 << 20);
        ProcessOutput output = co_await runner.run(std::move(request), {}, stop);
        co_return output.standardOutput;
    }
};

// Runs this build's perfprobe from the test thread and answers its output.
inline std::string runPerfprobe(std::vector<std::string> arguments) {
    SystemProcessRunner runner;
    return runner
        .runBlocking(ProcessRequest(buildBinaries() + "/perfprobe", std::move(arguments), 30, 1 << 20))
        .standardOutput;
}

struct FakeSimulatorServices : SimulatorServices {
    // Every call as "<operation> <udid> [set path]".
    std::vector<std::string> calls;
    ServiceStatus currentStatus;
    ServicePreview nextPreview;
    ServiceLiveOutcome liveOutcome;
    ServiceVerification verification{R"({"matches":true,"saved":{},"live":null})", std::nullopt, "policy"};
    std::string storageReport = "{}";
    std::vector<ControlDevice> setMembers;
    std::function<void()> duringMembers; // runs while a set is being listed
    // Status waits for the next gate when there is one.
    std::deque<OneShot<>> statusGates;
    std::vector<std::optional<SimulatorDeviceSet>> statusSets;
    std::function<void(const std::string&)> duringApply; // sees the reservation while writing
    std::stop_token lastStop; // of the last apply or clone call
    std::map<std::string, std::stop_token> readingStops; // of the last reading of each kind

    static std::string where(const Set& set) { return set ? " " + set->scope.path : ""; }

    boost::asio::awaitable<ServiceStatus> status(std::string udid, Set set, std::stop_token stop) override {
        calls.push_back("status " + udid + where(set));
        readingStops["status"] = stop;
        statusSets.push_back(set);
        if (!statusGates.empty()) {
            OneShot<> gate = statusGates.front();
            statusGates.pop_front();
            co_await gate.value();
        }
        co_return currentStatus;
    }
    boost::asio::awaitable<ServiceSelection> leanSelection(std::set<std::string> required,
                                                           std::stop_token stop) override {
        readingStops["lean"] = stop;
        std::string line = "lean";
        for (const std::string& id : required) {
            line += " " + id;
        }
        calls.push_back(line);
        co_return ServiceSelection{{"background"}, std::nullopt};
    }
    boost::asio::awaitable<ServicePreview>
    offlinePreview(ServiceSelection selection, std::map<std::string, ServiceOverride>,
                   std::optional<ServiceReceipt>, std::set<std::string>, std::set<std::string>,
                   bool reconcile, Set set, std::stop_token stop) override {
        readingStops["offlinePreview"] = stop;
        calls.push_back(std::string("offlinePreview ") + (selection.categories.empty() ? "stock" : "lean") +
                        (reconcile ? " reconcile" : "") + where(set));
        co_return nextPreview;
    }
    boost::asio::awaitable<ServicePreview> previewLive(std::string udid, ServiceSelection,
                                                       std::set<std::string>, bool, Set set,
                                                       std::stop_token stop) override {
        readingStops["previewLive"] = stop;
        calls.push_back("previewLive " + udid + where(set));
        co_return nextPreview;
    }
    boost::asio::awaitable<void> apply(std::string udid, ServiceSelection, ServicePlan, std::set<std::string>,
                                       bool, Set set, std::stop_token stop) override {
        calls.push_back("apply " + udid + where(set));
        lastStop = stop;
        if (duringApply) {
            duringApply(udid);
        }
        co_return;
    }
    boost::asio::awaitable<ServiceLiveOutcome> applyConfirmedLive(std::string udid, ServicePreview,
                                                                  std::set<std::string>, Set set,
                                                                  std::stop_token stop) override {
        calls.push_back("applyLive " + udid + where(set));
        lastStop = stop;
        co_return liveOutcome;
    }
    boost::asio::awaitable<ServiceVerification> verify(std::string udid,
                                                       std::optional<ServiceSelection> selection,
                                                       std::set<std::string>, Set set,
                                                       std::stop_token stop) override {
        readingStops["verify"] = stop;
        calls.push_back("verify " + udid +
                        (selection ? selection->categories.empty() ? " stock" : " lean" : " receipt") +
                        where(set));
        co_return verification;
    }
    boost::asio::awaitable<std::string> storage(std::string udid, Set set, std::stop_token stop) override {
        readingStops["storage"] = stop;
        calls.push_back("storage " + udid + where(set));
        co_return storageReport;
    }
    boost::asio::awaitable<std::vector<ControlDevice>> members(SimulatorDeviceSet set,
                                                               std::stop_token stop) override {
        readingStops["members"] = stop;
        calls.push_back("members " + set.scope.path);
        if (duringMembers) {
            duringMembers();
        }
        co_return setMembers;
    }
    boost::asio::awaitable<std::string> cloneRepair(std::string source, std::string clone,
                                                    ControlPerformanceAction action,
                                                    std::optional<std::string>, Set set,
                                                    std::stop_token stop) override {
        lastStop = stop;
        calls.push_back("clone " + source + " " + clone + " " + std::string(rawValue(action)) +
                        (set ? " " + set->scope.path : ""));
        co_return R"({"audit":{"findings":[]}})";
    }
};

struct FakeEmulators : EmulatorPerformance {
    std::vector<std::string> calls;
    Profile avdProfile{"standard", "Standard"};
    GuestReading reading{"0B8F5C2E-AAAA-4000-8000-00000000000F", R"({"total":1})"};
    std::string watchReport = R"({"bootId":"b","frameworkPID":7,"receiptSHA256":"r","matches":true,
        "restored":false,"changes":[],"conflicts":[]})";

    boost::asio::awaitable<Profile> profile(std::string avd) override {
        calls.push_back("profile " + avd);
        co_return avdProfile;
    }
    boost::asio::awaitable<GuestReading> guestMemory(AgentTarget row) override {
        calls.push_back("memory " + row.deviceID);
        co_return reading;
    }
    boost::asio::awaitable<GuestReading> guestCPU(AgentTarget row) override {
        calls.push_back("cpu " + row.deviceID);
        co_return reading;
    }
    boost::asio::awaitable<GuestReading> guestHealth(AgentTarget row) override {
        calls.push_back("health " + row.deviceID);
        co_return reading;
    }
    boost::asio::awaitable<std::string> watch(std::string avd, std::string serial) override {
        calls.push_back("watch " + avd + " " + serial);
        co_return watchReport;
    }
    boost::asio::awaitable<void> change(std::string avd, std::string serial, bool restoring,
                                        std::optional<std::string> token) override {
        calls.push_back(std::string(restoring ? "restore " : "reconcile ") + avd + " " + serial +
                        (token ? " " + *token : ""));
        co_return;
    }
};

struct FakeMemory : PerformanceMemory {
    Sample nextSample;
    Fleet nextFleet;
    std::vector<std::vector<std::string>> fleetRows;

    boost::asio::awaitable<Sample> sample(AgentTarget) override { co_return nextSample; }
    boost::asio::awaitable<Fleet> fleet(std::vector<AgentTarget> rows, std::stop_token) override {
        std::vector<std::string> ids;
        for (const AgentTarget& row : rows) {
            ids.push_back(row.record.id);
        }
        fleetRows.push_back(ids);
        co_return nextFleet;
    }
};

struct FakeFleet : PerformanceFleet {
    std::map<std::string, std::string> busy;
    std::set<std::string> connecting;
    int revisions = 0;
    std::vector<std::string> calls;
    std::string cloneReport = R"({"repaired":true})";
    std::stop_token cloneStop; // of the last clone call
    std::optional<SimulatorDeviceSet> cloneSet;

    std::optional<std::string> activity(const std::string& id) const override {
        auto found = busy.find(id);
        return found == busy.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    bool isConnecting(const std::string& id) const override { return connecting.contains(id); }
    void performanceChanged() override { ++revisions; }
    boost::asio::awaitable<void>
    holdingEmulator(AgentTarget row, std::function<boost::asio::awaitable<void>()> work) override {
        calls.push_back("hold " + row.record.id);
        co_await work();
        calls.push_back("let go " + row.record.id);
    }
    boost::asio::awaitable<std::string> cloneRepair(AgentTarget source, AgentTarget clone,
                                                    ControlPerformanceAction action,
                                                    std::optional<std::string>,
                                                    std::optional<SimulatorDeviceSet> set,
                                                    std::stop_token stop) override {
        cloneStop = stop;
        calls.push_back("clone " + source.deviceID + " " + clone.deviceID + " " +
                        std::string(rawValue(action)));
        cloneSet = set;
        co_return cloneReport;
    }
};

// The two simulators of the fixture's inventory.
inline constexpr const char* udidA = "0B8F5C2E-AAAA-4000-8000-00000000000A";
inline constexpr const char* udidB = "0B8F5C2E-AAAA-4000-8000-00000000000B";

class PerformanceFixture : public ::testing::Test {
protected:
    PerformanceFixture() {
        model.rows = {
            FakeAgentModel::row(std::string("sim:") + udidA, ControlDeviceKind::simulator,
                                ControlDeviceState::stopped, udidA),
            FakeAgentModel::row(std::string("sim:") + udidB, ControlDeviceKind::simulator,
                                ControlDeviceState::ready, udidB),
            FakeAgentModel::row("avd:Pixel_8", ControlDeviceKind::emulator, ControlDeviceState::ready,
                                "emulator-5554"),
            FakeAgentModel::row("android:R5", ControlDeviceKind::androidPhone, ControlDeviceState::ready,
                                "R5"),
        };
    }

    ControlDevice device(const std::string& id) const { return model.record(id); }

    struct Request {
        std::string device;
        ControlPerformanceAction action;
        std::optional<ControlPerformanceProfile> profile{};
        std::optional<std::string> expect{};
        std::vector<std::string> required{};
        bool reconcile = false;
        std::optional<ControlSimulatorSet> set{};
        std::optional<ControlDevice> record{}; // in place of the inventory's record
        CallContext context{};
    };

    std::future<JSONValue> start(const Request& r) {
        return loop.start(host.performance(r.record ? *r.record : device(r.device), r.action, r.profile,
                                           r.expect, r.required, r.reconcile, r.set, r.context));
    }
    JSONValue call(const Request& r) {
        auto pending = start(r);
        return loop.finish(pending);
    }
    // "kind: reason" of the failure, "invalid: message" for invalid arguments, "ok" on success.
    template <class T>
    static std::string outcomeOf(std::future<T>& pending, MainLoop& loop) {
        try {
            loop.finish(pending);
            return "ok";
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        } catch (const ControlInvalid& invalid) {
            return "invalid: " + invalid.message();
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
    }
    std::string outcome(const Request& r) {
        auto pending = start(r);
        return outcomeOf(pending, loop);
    }

    MainLoop loop;
    PerfprobeModel model{loop.main.executor()};
    std::shared_ptr<AgentSessions> sessions = std::make_shared<AgentSessions>(model);
    std::shared_ptr<FakeSimulatorServices> simulators = std::make_shared<FakeSimulatorServices>();
    std::shared_ptr<FakeEmulators> emulators = std::make_shared<FakeEmulators>();
    std::shared_ptr<FakeMemory> memory = std::make_shared<FakeMemory>();
    std::shared_ptr<FakeFleet> fleet = std::make_shared<FakeFleet>();
    AppPerformanceHost host{
        model, loop.main.executor(), loop.clock, sessions,
        AppPerformanceHost::Services{simulators, emulators, memory, fleet, buildBinaries()}};
};

} // namespace obrisk::testing
