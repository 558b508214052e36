#include "App/Control/AppPerformanceHost.h"

#include <algorithm>
#include <cstdio>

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

void PerformanceMemory::ComparisonWindow::record(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        readings.clear();
        return;
    }
    if (readings.size() >= size) {
        readings.erase(readings.begin(), readings.end() - static_cast<std::ptrdiff_t>(size - 1));
    }
    readings.push_back(*bytes);
}

std::optional<std::uint64_t> PerformanceMemory::ComparisonWindow::median() const {
    if (readings.size() != size) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> sorted = readings;
    std::sort(sorted.begin(), sorted.end());
    const std::uint64_t middle = sorted[2];
    const std::uint64_t tolerance = std::max<std::uint64_t>(middle / 100 * 3, 134217728);
    if (sorted.back() - sorted.front() > tolerance) {
        return std::nullopt;
    }
    return middle;
}

std::string PerformanceMemory::displaySize(std::uint64_t bytes) {
    const double mebibytes = static_cast<double>(bytes) / 1048576;
    char text[64];
    if (mebibytes >= 1024) {
        std::snprintf(text, sizeof text, "%.2f GiB", mebibytes / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.0f MiB", mebibytes);
    }
    return text;
}

std::optional<std::uint64_t> PerformanceMemory::Group::bytes() const {
    std::optional<std::uint64_t> sum;
    for (const Process& process : processes) {
        if (process.bytes) {
            sum = sum.value_or(0) + *process.bytes;
        }
    }
    return sum;
}

std::optional<double> PerformanceMemory::Group::cpuPercent() const {
    std::optional<double> sum;
    for (const Process& process : processes) {
        if (process.cpuPercent) {
            sum = sum.value_or(0) + *process.cpuPercent;
        }
    }
    return sum;
}

std::int64_t PerformanceMemory::Group::missing() const {
    return std::count_if(processes.begin(), processes.end(), [](const Process& p) { return !p.bytes; });
}

std::int64_t PerformanceMemory::Group::missingCPU() const {
    return std::count_if(processes.begin(), processes.end(), [](const Process& p) { return !p.cpuPercent; });
}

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
    std::string report = co_await services_.simulators->storage(row.deviceID, call.set);
    co_return JSONValue::object({{"deviceId", call.device.id}, {"storage", JSONValue::parse(report)}});
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::performanceFleet() {
    return onMain(fleetOnMain());
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::fleetOnMain() {
    // Right after the app started, the first inventory is waited for.
    for (int check = 1; check <= inventoryChecks; ++check) {
        if (model_.hasLoaded() || !model_.targets().empty()) {
            break;
        }
        co_await clock_.sleep(std::chrono::milliseconds(100));
    }
    std::vector<AgentTarget> running;
    for (AgentTarget& target : model_.targets()) {
        if (target.record.state == ControlDeviceState::ready && target.record.isVirtual()) {
            running.push_back(std::move(target));
        }
    }
    PerformanceMemory::Fleet fleet = co_await services_.memory->fleet(running);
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
AppPerformanceHost::performanceDevices(std::string path) {
    return onMain(devicesOnMain(std::move(path)));
}

boost::asio::awaitable<ControlPerformanceHost::SetListing>
AppPerformanceHost::devicesOnMain(std::string path) {
    SimulatorDeviceSet set = checkedSet(path, std::nullopt);
    std::vector<ControlDevice> members = co_await services_.simulators->members(set);
    // A folder swapped while it was listed is refused rather than answered with stale members.
    checkedSet(set.scope.path, set.scope);
    co_return ControlPerformanceHost::SetListing{set.scope, std::move(members)};
}

boost::asio::awaitable<JSONValue>
AppPerformanceHost::cloneRepair(ControlDevice source, ControlDevice clone, ControlPerformanceAction action,
                                std::optional<std::string> expect,
                                std::optional<ControlSimulatorSet> simulatorSet) {
    return onMain(cloneRepairOnMain(std::move(source), std::move(clone), action, std::move(expect),
                                    std::move(simulatorSet)));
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
                                      std::optional<ControlSimulatorSet> simulatorSet) {
    AgentTarget sourceRow = exactCloneRow(source);
    AgentTarget cloneRow = exactCloneRow(clone);
    if (sourceRow.deviceID == cloneRow.deviceID) {
        throw ControlInvalid("Choose two different simulators.");
    }
    std::optional<SimulatorDeviceSet> set;
    if (simulatorSet) {
        set = checkedSet(simulatorSet->path, *simulatorSet);
    }
    std::string bytes =
        co_await services_.fleet->cloneRepair(sourceRow, cloneRow, action, std::move(expect), set);
    JSONObject report = reportObject(bytes, "The simulator clone helper returned an invalid report.");
    report["deviceId"] = JSONValue(clone.id);
    report["sourceDeviceId"] = JSONValue(source.id);
    co_return JSONValue(std::move(report));
}

} // namespace obrisk
