#include "App/Control/AppPerformanceHost.h"

#include "App/Control/MainWorded.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace obrisk {

std::optional<ControlSimulatorSet> AppPerformanceHost::Call::scope() const {
    return set ? std::optional<ControlSimulatorSet>(set->scope) : std::nullopt;
}

AppPerformanceHost::AppPerformanceHost(AgentModel& model, Executor main, Clock& clock,
                                       std::shared_ptr<AgentSessions> sessions, Services services,
                                       std::stop_token quitting)
    : model_(model), main_(std::move(main)), clock_(clock), sessions_(std::move(sessions)),
      services_(std::move(services)), perfprobe_(model, services_.helperFolder),
      quitting_(std::move(quitting)) { }

template <class T>
boost::asio::awaitable<T> AppPerformanceHost::onMain(boost::asio::awaitable<T> operation) {
    co_return co_await onMainWorded(main_, model_, std::move(operation));
}

// The results the host's operations answer with; the operations live in several files.
template boost::asio::awaitable<JSONValue> AppPerformanceHost::onMain(boost::asio::awaitable<JSONValue>);
template boost::asio::awaitable<ControlPerformanceHost::SetListing>
    AppPerformanceHost::onMain(boost::asio::awaitable<ControlPerformanceHost::SetListing>);

DeviceOwnership::Scope AppPerformanceHost::scope() const {
    return DeviceOwnership::Scope{CallContext(quitting_), std::nullopt};
}

JSONObject AppPerformanceHost::reportObject(const std::string& bytes, const char* invalid) {
    JSONValue report;
    try {
        report = JSONValue::parse(bytes);
    } catch (const JSONParseError&) {
        throw ControlError::failed(invalid);
    }
    if (!report.asObject()) {
        throw ControlError::failed(invalid);
    }
    return std::move(*report.asObject());
}

SimulatorDeviceSet AppPerformanceHost::checkedSet(const std::string& path,
                                                  const std::optional<ControlSimulatorSet>& expected) const {
    return SimulatorDeviceSet::check(
        path, expected, [this](std::string text) { return model_.unavailable(std::move(text)); });
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::performance(
    ControlDevice device, ControlPerformanceAction action, std::optional<ControlPerformanceProfile> profile,
    std::optional<std::string> expect, std::vector<std::string> required, bool reconcile,
    std::optional<ControlSimulatorSet> simulatorSet, CallContext context) {
    Call call;
    call.context = std::move(context);
    call.device = std::move(device);
    call.action = action;
    call.profile = profile;
    call.expect = std::move(expect);
    call.required = std::set<std::string>(required.begin(), required.end());
    call.requiredList = std::move(required);
    call.reconcile = reconcile;
    // The set is checked on the main executor before it is bound to the call.
    if (simulatorSet) {
        call.set = SimulatorDeviceSet{*simulatorSet};
    }
    return onMain(performanceOnMain(std::move(call)));
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::performanceOnMain(Call call) {
    if (call.set) {
        call.set = checkedSet(call.set->scope.path, call.set->scope);
    }
    const bool changing = isApply(call.action);
    try {
        JSONValue answer = co_await perform(std::move(call));
        if (changing) {
            services_.fleet->performanceChanged();
        }
        co_return answer;
    } catch (...) {
        // A failed change may still have changed something: the panels read their state again.
        if (changing) {
            services_.fleet->performanceChanged();
        }
        throw;
    }
}

AgentTarget AppPerformanceHost::row(const Call& call) const {
    if (!call.set) {
        return sessions_->target(call.device);
    }
    // Inside an enrolled set the request alone names the simulator; the app's inventory holds only
    // the default set.
    const ControlDeviceState state = call.device.state == ControlDeviceState::ready
                                         ? ControlDeviceState::ready
                                         : ControlDeviceState::stopped;
    auto target = requestedSimulator(call.device, state);
    if (!target) {
        throw ControlInvalid("An exact simulator ID is required in the enrolled set.");
    }
    return *target;
}

std::optional<AgentTarget> AppPerformanceHost::requestedSimulator(const ControlDevice& device,
                                                                  ControlDeviceState state) {
    std::optional<std::string> uuid;
    if (device.kind == ControlDeviceKind::simulator && device.id.starts_with("sim:")) {
        uuid = canonicalUUID(std::string_view(device.id).substr(4));
    }
    if (!uuid) {
        return std::nullopt;
    }
    AgentTarget target;
    target.record.id = device.id;
    target.record.kind = ControlDeviceKind::simulator;
    target.record.name = device.name;
    target.record.detail = device.detail;
    target.record.state = state;
    target.record.formFactor = device.formFactor;
    target.deviceID = *uuid;
    return target;
}

void AppPerformanceHost::checkBusy(const AgentTarget& row, bool full) const {
    const std::string& id = row.record.id;
    if (services_.fleet->activity(id) || (full && services_.fleet->isConnecting(id))) {
        throw ControlError::busy(row.record.name + " is busy.");
    }
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::perform(Call call) {
    using enum ControlPerformanceAction;
    if (isCloneRepair(call.action) || call.action == setList) {
        throw ControlInvalid("This action requires its dedicated performance handler.");
    }
    const AgentTarget target = row(call);
    const bool simulator = target.record.kind == ControlDeviceKind::simulator;
    const bool managedEmulator =
        target.record.kind == ControlDeviceKind::emulator && target.record.id.starts_with("avd:");
    switch (call.action) {
    case status:
        if (simulator) {
            co_return co_await serviceStatus(call, target);
        }
        co_return co_await emulatorProfile(call, target);
    case measure:
    case measureProcesses:
        co_return co_await this->measure(call, target);
    case storage:
        if (!simulator) {
            throw ControlError::unsupported("Storage inventory requires an iOS simulator.");
        }
        checkBusy(target, false);
        co_return co_await this->storage(call, target);
    case preflight:
        co_return co_await this->preflight(call, target);
    case verify:
        if (!call.profile) {
            throw ControlInvalid("Choose a profile to verify.");
        }
        co_return co_await this->verify(call, target);
    case preview:
    case previewLive:
        if (!simulator || !call.profile) {
            throw ControlError::unsupported("A simulator profile is required.");
        }
        co_return co_await this->preview(call, target);
    case apply:
    case applyLive:
        if (!simulator || !call.profile) {
            throw ControlError::unsupported("A simulator profile is required.");
        }
        co_return co_await applyProfile(std::move(call), target);
    case guestMemory:
    case guestCPU:
    case guestHealth:
        co_return co_await guestReading(call, target);
    case guestWatch:
        if (!managedEmulator) {
            throw ControlError::unsupported("Guest settings require a Obrisk-managed Android emulator.");
        }
        co_return co_await this->guestWatch(target);
    case guestReconcile:
    case guestRestore:
        if (!managedEmulator) {
            throw ControlError::unsupported("Guest settings require a Obrisk-managed Android emulator.");
        }
        checkBusy(target, true);
        co_return co_await guestChange(std::move(call), target);
    default:
        throw ControlInvalid("This action requires its dedicated performance handler.");
    }
}

} // namespace obrisk
