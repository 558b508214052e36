#include "App/Control/DevicesModelAgents.h"

#include "App/Model/FleetActivity.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/Reconnector.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"

#include <utility>

namespace obrisk {

namespace modelagents_detail {

// A backend of the model behind the host's interface. The session the host installs hands the
// model its own backend back, so the model keeps driving the same object.
class AgentFacingBackend final : public AgentBackend {
public:
    AgentFacingBackend(std::shared_ptr<DeviceBackend> backend, std::weak_ptr<const bool> adapter)
        : backend_(std::move(backend)), adapter_(std::move(adapter)) { }

    // The handler reaches the model through the adapter, and the control core's hold on the
    // backend can outlive both: once the adapter has gone, an end lands nowhere.
    void setEndHandler(std::function<void(const std::string& reason)> handler) override {
        backend_->onEnd = [adapter = adapter_, handler = std::move(handler)](const std::string& reason) {
            if (adapter.lock()) {
                handler(reason);
            }
        };
    }
    boost::asio::awaitable<void> start() override { co_await backend_->start(); }
    boost::asio::awaitable<void> stop() override { co_await backend_->stop(); }
    std::shared_ptr<DeviceController> controller() const override { return backend_->controller(); }

    const std::shared_ptr<DeviceBackend>& backend() const noexcept { return backend_; }

private:
    std::shared_ptr<DeviceBackend> backend_;
    std::weak_ptr<const bool> adapter_;
};

DeviceKind modelKind(ControlDeviceKind kind) {
    switch (kind) {
    case ControlDeviceKind::iPhone:
        return DeviceKind::iPhone;
    case ControlDeviceKind::simulator:
        return DeviceKind::simulator;
    case ControlDeviceKind::androidPhone:
        return DeviceKind::androidPhone;
    case ControlDeviceKind::emulator:
        return DeviceKind::emulator;
    }
    return DeviceKind::simulator;
}

ControlDeviceState controlState(const DeviceAvailability& availability) {
    switch (availability.kind) {
    case DeviceAvailability::Kind::ready:
        return ControlDeviceState::ready;
    case DeviceAvailability::Kind::stopped:
        return ControlDeviceState::stopped;
    case DeviceAvailability::Kind::blocked:
        return ControlDeviceState::blocked;
    }
    return ControlDeviceState::blocked;
}

std::optional<AgentLiveSession>
agentSession(const std::map<std::string, SessionsModel::LiveSession>& sessions, const std::string& id,
             const std::weak_ptr<const bool>& adapter) {
    auto found = sessions.find(id);
    if (found == sessions.end()) {
        return std::nullopt;
    }
    const SessionsModel::LiveSession& live = found->second;
    return AgentLiveSession{std::make_shared<AgentFacingBackend>(live.backend, adapter), live.started,
                            live.lease, live.platform};
}

SessionsModel::LiveSession modelSession(AgentLiveSession session) {
    std::shared_ptr<DeviceBackend> backend = DevicesModelAgents::modelBackend(session.backend);
    if (!backend) {
        throw std::logic_error("A session for the model must run on one of the model's backends");
    }
    return SessionsModel::LiveSession{std::move(backend), session.started, std::move(session.lease),
                                      std::move(session.platform)};
}

// The start's body as the model's task runs it; any failure is kept for the waiting open.
boost::asio::awaitable<void> runAgentStart(std::function<boost::asio::awaitable<void>(std::stop_token)> start,
                                           std::shared_ptr<std::exception_ptr> failure,
                                           std::stop_token stop) {
    try {
        co_await start(stop);
    } catch (...) {
        *failure = std::current_exception();
    }
}

} // namespace modelagents_detail

DevicesModelAgents::DevicesModelAgents(AgentParts parts) : parts_(parts) {
    // Watched before the first publication, so that no change falls between the two.
    auto republish = [this](const auto&) { publish(); };
    changes_.push_back(parts_.inventory.targets.observe(republish));
    changes_.push_back(parts_.inventory.hasLoaded.observe(republish));
    changes_.push_back(parts_.sessions.liveIDs.observe(republish));
    changes_.push_back(parts_.sessions.links.observe(republish));
    changes_.push_back(parts_.teardown.isTerminating.observe(republish));
    publish();
}

void DevicesModelAgents::publish() {
    auto inventory = std::make_shared<AgentInventory>();
    inventory->targets = targets();
    inventory->ready = hasLoaded() || !inventory->targets.empty();
    inventory->terminating = isTerminating();
    inventory->live = liveIDs();
    inventory->links = links();
    std::shared_ptr<const AgentInventory> replaced; // let go after the lock, by its order
    std::lock_guard lock(publishing_);
    replaced = std::exchange(published_, std::move(inventory));
}

std::shared_ptr<const AgentInventory> DevicesModelAgents::publishedInventory() const {
    std::lock_guard lock(publishing_);
    return published_;
}

ControlDevice DevicesModelAgents::controlDevice(const DeviceTarget& row) {
    ControlDevice record;
    record.id = row.id;
    record.kind = controlKind(row.kind);
    record.name = row.name;
    record.detail = row.detail;
    record.state = modelagents_detail::controlState(row.availability);
    if (row.availability.isBlocked()) {
        record.reason = row.availability.reason;
    }
    record.link = row.linkName;
    record.formFactor = row.formFactor();
    record.unsupportedReason = row.unsupportedControlReason();
    return record;
}

std::shared_ptr<DeviceBackend>
DevicesModelAgents::modelBackend(const std::shared_ptr<AgentBackend>& backend) {
    auto facing = std::dynamic_pointer_cast<modelagents_detail::AgentFacingBackend>(backend);
    return facing ? facing->backend() : nullptr;
}

bool DevicesModelAgents::isTerminating() const {
    return parts_.teardown.isTerminating.get();
}

bool DevicesModelAgents::hasLoaded() const {
    return parts_.inventory.hasLoaded.get();
}

std::vector<AgentTarget> DevicesModelAgents::targets() const {
    std::vector<AgentTarget> rows;
    for (const DeviceTarget& row : parts_.inventory.targets.get()) {
        rows.push_back(AgentTarget{controlDevice(row), row.deviceID});
    }
    return rows;
}

std::set<std::string> DevicesModelAgents::liveIDs() const {
    return parts_.sessions.liveIDs.get();
}

std::map<std::string, AgentLink> DevicesModelAgents::links() const {
    std::map<std::string, AgentLink> links;
    for (const auto& [id, state] : parts_.sessions.links.get()) {
        links[id] = AgentLink{state.link, state.bitrate};
    }
    return links;
}

std::optional<AgentLiveSession> DevicesModelAgents::session(const std::string& id) const {
    return modelagents_detail::agentSession(parts_.sessions.live(), id, here_);
}

std::optional<AgentLiveSession> DevicesModelAgents::retainedTeardown(const std::string& id) const {
    return modelagents_detail::agentSession(parts_.teardown.retained(), id, here_);
}

bool DevicesModelAgents::isShownInWindow(const std::string& id) const {
    return parts_.windows.isShownInWindow(id);
}

DeviceOwnership& DevicesModelAgents::ownership() const {
    return parts_.ownership;
}

bool DevicesModelAgents::isConnecting(const std::string& id) const {
    return static_cast<bool>(parts_.sessions.connectingTask(id));
}

bool DevicesModelAgents::isFleetBusy(const std::string& id) const {
    return parts_.fleet.activity(id).has_value();
}

std::optional<std::string> DevicesModelAgents::androidIssue() const {
    return parts_.inventory.androidIssue.get();
}

boost::asio::awaitable<void> DevicesModelAgents::waitForStart(std::string id) {
    MainTask start = parts_.sessions.connectingTask(id);
    co_await start.finished();
}

boost::asio::awaitable<void> DevicesModelAgents::waitForTeardown(std::string id) {
    MainTask teardown = parts_.teardown.teardownTask(id);
    co_await teardown.finished();
}

boost::asio::awaitable<void>
DevicesModelAgents::runStart(std::string id,
                             std::function<boost::asio::awaitable<void>(std::stop_token)> start) {
    auto failure = std::make_shared<std::exception_ptr>();
    MainTask task = MainTask::start(
        parts_.main.executor(),
        [start = std::move(start), failure](std::stop_token stop) {
            return modelagents_detail::runAgentStart(start, failure, std::move(stop));
        },
        "agent start of " + id);
    parts_.sessions.setConnecting(id, task);
    co_await task.finished();
    parts_.sessions.removeConnecting(id, task);
    if (*failure) {
        std::rethrow_exception(*failure);
    }
}

boost::asio::awaitable<std::shared_ptr<AgentBackend>> DevicesModelAgents::makeBackend(AgentTarget target) {
    std::optional<DeviceTarget> row;
    for (const DeviceTarget& candidate : parts_.inventory.targets.get()) {
        if (candidate.id == target.record.id) {
            row = candidate;
            break;
        }
    }
    if (!row) {
        throw ControlError::notFound(target.record.name + " is no longer here.");
    }
    std::shared_ptr<DeviceBackend> backend = co_await parts_.connector.makeBackend(*row);
    co_return std::make_shared<modelagents_detail::AgentFacingBackend>(std::move(backend), here_);
}

void DevicesModelAgents::installSession(std::string id, AgentLiveSession session) {
    SessionsModel::LiveSession live = modelagents_detail::modelSession(std::move(session));
    std::shared_ptr<DeviceBackend> backend = live.backend;
    parts_.sessions.installSession(id, std::move(live));
    parts_.shown.clearLeaseNotice(id);
    if (parts_.shown.selectedID.get() == id) {
        parts_.windows.show(backend, id);
    }
}

void DevicesModelAgents::retainTeardown(std::string id, AgentLiveSession session) {
    parts_.teardown.retainTeardown(id, modelagents_detail::modelSession(std::move(session)));
}

boost::asio::awaitable<void> DevicesModelAgents::disconnect(std::string id) {
    co_await parts_.teardown.disconnect(std::move(id));
}

void DevicesModelAgents::streamEnded(std::string id, std::string reason) {
    parts_.reconnector.streamEnded(id, reason);
}

void DevicesModelAgents::postLeaseNotice(std::string reason, std::string id) {
    parts_.shown.postLeaseNotice(reason, id);
}

void DevicesModelAgents::releaseDeviceWindow(std::string id) {
    parts_.windows.releaseDeviceWindow(id);
}

void DevicesModelAgents::setNotice(std::optional<std::string> text) {
    parts_.shown.setNotice(std::move(text));
}

boost::asio::awaitable<void> DevicesModelAgents::refresh() {
    co_await parts_.inventory.refresh();
}

boost::asio::awaitable<bool> DevicesModelAgents::refreshVirtualInventory(ControlDeviceKind kind) {
    co_return co_await parts_.inventory.refreshVirtualInventory(modelagents_detail::modelKind(kind));
}

void DevicesModelAgents::hide(std::string id) {
    parts_.inventory.hide(id);
}

std::string DevicesModelAgents::describe(const std::exception_ptr& error) const {
    return parts_.connector.describe(error);
}

AgentModel::FailureKind DevicesModelAgents::failureKind(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const BackendFailure& failure) {
        return failure.kind() == BackendFailure::Kind::unavailable ? FailureKind::unavailable
                                                                   : FailureKind::cleanupUnconfirmed;
    } catch (...) {
        return FailureKind::other;
    }
}

std::exception_ptr DevicesModelAgents::unavailable(std::string message) const {
    return std::make_exception_ptr(BackendFailure::unavailable(std::move(message)));
}

std::exception_ptr DevicesModelAgents::cleanupUnconfirmed(std::string message) const {
    return std::make_exception_ptr(BackendFailure::cleanupUnconfirmed(std::move(message)));
}

boost::asio::awaitable<std::string> DevicesModelAgents::runTool(std::string executable,
                                                                std::vector<std::string> arguments,
                                                                std::chrono::seconds timeout,
                                                                std::stop_token stop) {
    std::filesystem::path program(std::move(executable));
    co_return co_await parts_.tools.run(program, std::move(arguments), timeout, std::nullopt,
                                        std::move(stop));
}

std::string DevicesModelAgents::xcrunPath() const {
    return parts_.tools.xcrun().string();
}

std::string DevicesModelAgents::adbPath() const {
    return parts_.tools.adb().string();
}

std::shared_ptr<EmulatorStarter> DevicesModelAgents::emulatorStarter() const {
    return parts_.emulators;
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> CoreDisconnectAll::beginDisconnectAll() {
    co_return co_await core_->beginDisconnectAll();
}

boost::asio::awaitable<void> CoreDisconnectAll::finishDisconnectAll() {
    co_await core_->finishDisconnectAll();
}

} // namespace obrisk
