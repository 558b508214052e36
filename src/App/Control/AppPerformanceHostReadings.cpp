#include "App/Control/AppPerformanceHost.h"

#include "App/Control/FirstInventory.h"

// Memory readings of one device and of the fleet, the storage report of a simulator, the members of
// an enrolled device set, and clone repair between two simulators.

namespace obrisk {

namespace {

JSONValue optionalBytes(const std::optional<std::uint64_t>& bytes) {
    return bytes ? JSONValue(*bytes) : JSONValue();
}

JSONValue optionalPercent(const std::optional<double>& percent) {
    return percent ? JSONValue(*percent) : JSONValue();
}

// A group of one device's sample; the per-process details only when asked.
JSONValue performanceGroup(const PerformanceMemory::Group& group, bool includeProcesses) {
    JSONObject object{{"bytes", optionalBytes(group.bytes())},
                      {"processes", JSONValue(std::int64_t(group.processes.size()))},
                      {"unavailableProcesses", JSONValue(group.missing())}};
    if (includeProcesses) {
        JSONArray details;
        for (const PerformanceMemory::Process& process : group.processes) {
            details.push_back(JSONValue::object(
                {{"pid", process.id}, {"name", process.name}, {"bytes", optionalBytes(process.bytes)}}));
        }
        object["processDetails"] = JSONValue(std::move(details));
    }
    return JSONValue(std::move(object));
}

JSONValue fleetGroup(const PerformanceMemory::Group& group) {
    JSONArray processes;
    for (const PerformanceMemory::Process& process : group.processes) {
        processes.push_back(JSONValue::object({{"pid", process.id},
                                               {"name", process.name},
                                               {"bytes", optionalBytes(process.bytes)},
                                               {"cpuPercent", optionalPercent(process.cpuPercent)}}));
    }
    return JSONValue::object({{"bytes", optionalBytes(group.bytes())},
                              {"cpuPercent", optionalPercent(group.cpuPercent())},
                              {"unavailableProcesses", JSONValue(group.missing())},
                              {"unavailableCPUProcesses", JSONValue(group.missingCPU())},
                              {"processes", JSONValue(std::move(processes))}});
}

} // namespace

boost::asio::awaitable<JSONValue> AppPerformanceHost::measure(const Call& call, const AgentTarget& row) {
    PerformanceMemory::Sample sample = co_await services_.memory->sample(row);
    const bool details = call.action == ControlPerformanceAction::measureProcesses;
    co_return JSONValue::object(
        {{"deviceId", call.device.id},
         {"metric", "physicalFootprintBytes"},
         {"appBytes", optionalBytes(sample.app)},
         {"helpers", performanceGroup(sample.helpers, false)},
         {"runtime", sample.runtime ? performanceGroup(*sample.runtime, details) : JSONValue()}});
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::storage(const Call& call, const AgentTarget& row) {
    std::string report =
        co_await services_.simulators->storage(row.deviceID, call.set, call.context.stopToken());
    co_return JSONValue::object({{"deviceId", call.device.id}, {"storage", JSONValue::parse(report)}});
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::performanceFleet(CallContext context) {
    return onMain(fleetOnMain(std::move(context)));
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::fleetOnMain(CallContext context) {
    std::stop_token stop = context.stopToken();
    co_await waitForFirstInventory(model_, clock_, quitting_, std::move(context));
    std::vector<AgentTarget> running;
    for (AgentTarget& target : model_.targets()) {
        if (target.record.state == ControlDeviceState::ready && target.record.isVirtual()) {
            running.push_back(std::move(target));
        }
    }
    PerformanceMemory::Fleet fleet = co_await services_.memory->fleet(running, std::move(stop));
    JSONArray devices;
    for (const AgentTarget& target : running) {
        auto runtime = fleet.runtimes.find(target.record.id);
        devices.push_back(JSONValue::object(
            {{"deviceId", target.record.id},
             {"name", target.record.name},
             {"runtime", runtime == fleet.runtimes.end() ? JSONValue() : fleetGroup(runtime->second)}}));
    }
    co_return JSONValue::object({{"memoryMetric", "physicalFootprintBytes"},
                                 {"cpuMetric", "percentOfOneHostCore"},
                                 {"app", fleetGroup(fleet.app)},
                                 {"helpers", fleetGroup(fleet.helpers)},
                                 {"devices", JSONValue(std::move(devices))}});
}

boost::asio::awaitable<ControlPerformanceHost::SetListing>
AppPerformanceHost::performanceDevices(std::string path, CallContext context) {
    return onMain(devicesOnMain(std::move(path), std::move(context)));
}

boost::asio::awaitable<ControlPerformanceHost::SetListing>
AppPerformanceHost::devicesOnMain(std::string path, CallContext context) {
    SimulatorDeviceSet set = checkedSet(path, std::nullopt);
    std::vector<ControlDevice> members = co_await services_.simulators->members(set, context.stopToken());
    // A folder swapped while it was listed is refused rather than answered with stale members.
    checkedSet(set.scope.path, set.scope);
    co_return ControlPerformanceHost::SetListing{set.scope, std::move(members)};
}

boost::asio::awaitable<JSONValue>
AppPerformanceHost::cloneRepair(ControlDevice source, ControlDevice clone, ControlPerformanceAction action,
                                std::optional<std::string> expect,
                                std::optional<ControlSimulatorSet> simulatorSet, CallContext context) {
    return onMain(cloneRepairOnMain(std::move(source), std::move(clone), action, std::move(expect),
                                    std::move(simulatorSet), std::move(context)));
}

AgentTarget AppPerformanceHost::exactCloneRow(const ControlDevice& device) const {
    auto target = requestedSimulator(device, ControlDeviceState::stopped);
    if (!target) {
        throw ControlInvalid("Choose exact simulator IDs for clone repair.");
    }
    checkBusy(*target, true);
    return *target;
}

boost::asio::awaitable<JSONValue>
AppPerformanceHost::cloneRepairOnMain(ControlDevice source, ControlDevice clone,
                                      ControlPerformanceAction action, std::optional<std::string> expect,
                                      std::optional<ControlSimulatorSet> simulatorSet, CallContext context) {
    AgentTarget sourceRow = exactCloneRow(source);
    AgentTarget cloneRow = exactCloneRow(clone);
    if (sourceRow.deviceID == cloneRow.deviceID) {
        throw ControlInvalid("Choose two different simulators.");
    }
    std::optional<SimulatorDeviceSet> set;
    if (simulatorSet) {
        set = checkedSet(simulatorSet->path, *simulatorSet);
    }
    std::string bytes = co_await services_.fleet->cloneRepair(sourceRow, cloneRow, action, std::move(expect),
                                                              set, context.stopToken());
    JSONObject report = reportObject(bytes, "The simulator clone helper returned an invalid report.");
    report["deviceId"] = JSONValue(clone.id);
    report["sourceDeviceId"] = JSONValue(source.id);
    co_return JSONValue(std::move(report));
}

} // namespace obrisk
