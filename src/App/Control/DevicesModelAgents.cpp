#include "App/Control/DevicesModelAgents.h"

#include "App/Model/DevicesModel.h"
#include "App/Model/FleetTool.h"
#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

namespace modelagents_detail {

// A backend of the model behind the host's interface. The session the host installs hands the
// model its own backend back, so the model keeps driving the same object.
class AgentFacingBackend final : public AgentBackend {
public:
    explicit AgentFacingBackend(std::shared_ptr<DeviceBackend> backend) : backend_(std::move(backend)) { }

    void setEndHandler(std::function<void(const std::string& reason)> handler) override {
        backend_->onEnd = std::move(handler);
    }
    boost::asio::awaitable<void> start() override { co_await backend_->start(); }
    boost::asio::awaitable<void> stop() override { co_await backend_->stop(); }
    std::shared_ptr<DeviceController> controller() const override { return backend_->controller(); }

    const std::shared_ptr<DeviceBackend>& backend() const noexcept { return backend_; }

private:
    std::shared_ptr<DeviceBackend> backend_;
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

std::optional<AgentLiveSession> agentSession(const std::map<std::string, DevicesModel::LiveSession>& sessions,
                                             const std::string& id) {
    auto found = sessions.find(id);
    if (found == sessions.end()) {
        return std::nullopt;
    }
    const DevicesModel::LiveSession& live = found->second;
    return AgentLiveSession{std::make_shared<AgentFacingBackend>(live.backend), live.started, live.lease,
                            live.platform};
}

DevicesModel::LiveSession modelSession(AgentLiveSession session) {
    std::shared_ptr<DeviceBackend> backend = DevicesModelAgents::modelBackend(session.backend);
    if (!backend) {
        throw std::logic_error("A session for the model must run on one of the model's backends");
    }
    return DevicesModel::LiveSession{std::move(backend), session.started, std::move(session.lease),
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

DevicesModelAgents::DevicesModelAgents(DevicesModel& model) : model_(model) { }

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
    return model_.isTerminating.get();
}

bool DevicesModelAgents::hasLoaded() const {
    return model_.hasLoaded.get();
}

std::vector<AgentTarget> DevicesModelAgents::targets() const {
    std::vector<AgentTarget> rows;
    for (const DeviceTarget& row : model_.targets.get()) {
        rows.push_back(AgentTarget{controlDevice(row), row.deviceID});
    }
    return rows;
}

std::set<std::string> DevicesModelAgents::liveIDs() const {
    return model_.liveIDs.get();
}

std::map<std::string, AgentLink> DevicesModelAgents::links() const {
    std::map<std::string, AgentLink> links;
    for (const auto& [id, state] : model_.links.get()) {
        links[id] = AgentLink{state.link, state.bitrate};
    }
    return links;
}

std::optional<AgentLiveSession> DevicesModelAgents::session(const std::string& id) const {
    return modelagents_detail::agentSession(model_.sessions(), id);
}

std::optional<AgentLiveSession> DevicesModelAgents::retainedTeardown(const std::string& id) const {
    return modelagents_detail::agentSession(model_.retainedTeardowns(), id);
}

bool DevicesModelAgents::isShownInWindow(const std::string& id) const {
    return model_.isShownInWindow(id);
}

DeviceOwnership& DevicesModelAgents::ownership() const {
    return model_.sessionOwnership();
}

bool DevicesModelAgents::isConnecting(const std::string& id) const {
    return static_cast<bool>(model_.connectingTask(id));
}

bool DevicesModelAgents::isFleetBusy(const std::string& id) const {
    return model_.fleet().activity(id).has_value();
}

std::optional<std::string> DevicesModelAgents::androidIssue() const {
    return model_.androidIssue.get();
}

boost::asio::awaitable<void> DevicesModelAgents::waitForStart(std::string id) {
    MainTask start = model_.connectingTask(id);
    co_await start.finished();
}

boost::asio::awaitable<void> DevicesModelAgents::waitForTeardown(std::string id) {
    MainTask teardown = model_.teardownTask(id);
    co_await teardown.finished();
}

boost::asio::awaitable<void>
DevicesModelAgents::runStart(std::string id,
                             std::function<boost::asio::awaitable<void>(std::stop_token)> start) {
    auto failure = std::make_shared<std::exception_ptr>();
    MainTask task = MainTask::start(
        model_.main().executor(),
        [start = std::move(start), failure](std::stop_token stop) {
            return modelagents_detail::runAgentStart(start, failure, std::move(stop));
        },
        "agent start of " + id);
    model_.setConnecting(id, task);
    co_await task.finished();
    model_.removeConnecting(id, task);
    if (*failure) {
        std::rethrow_exception(*failure);
    }
}

boost::asio::awaitable<std::shared_ptr<AgentBackend>> DevicesModelAgents::makeBackend(AgentTarget target) {
    std::optional<DeviceTarget> row;
    for (const DeviceTarget& candidate : model_.targets.get()) {
        if (candidate.id == target.record.id) {
            row = candidate;
            break;
        }
    }
    if (!row) {
        throw ControlError::notFound(target.record.name + " is no longer here.");
    }
    std::shared_ptr<DeviceBackend> backend = co_await model_.makeBackend(*row);
    co_return std::make_shared<modelagents_detail::AgentFacingBackend>(std::move(backend));
}

void DevicesModelAgents::installSession(std::string id, AgentLiveSession session) {
    DevicesModel::LiveSession live = modelagents_detail::modelSession(std::move(session));
    std::shared_ptr<DeviceBackend> backend = live.backend;
    model_.installSession(id, std::move(live));
    model_.clearLeaseNotice(id);
    if (model_.selectedID.get() == id) {
        model_.show(backend, id);
    }
}

void DevicesModelAgents::retainTeardown(std::string id, AgentLiveSession session) {
    model_.retainTeardown(id, modelagents_detail::modelSession(std::move(session)));
}

boost::asio::awaitable<void> DevicesModelAgents::disconnect(std::string id) {
    co_await model_.disconnect(std::move(id));
}

void DevicesModelAgents::streamEnded(std::string id, std::string reason) {
    model_.streamEnded(id, reason);
}

void DevicesModelAgents::postLeaseNotice(std::string reason, std::string id) {
    model_.postLeaseNotice(reason, id);
}

void DevicesModelAgents::releaseDeviceWindow(std::string id) {
    model_.releaseDeviceWindow(id);
}

void DevicesModelAgents::setNotice(std::optional<std::string> text) {
    model_.setNotice(std::move(text));
}

boost::asio::awaitable<void> DevicesModelAgents::refresh() {
    co_await model_.refresh();
}

boost::asio::awaitable<bool> DevicesModelAgents::refreshVirtualInventory(ControlDeviceKind kind) {
    co_return co_await model_.refreshVirtualInventory(modelagents_detail::modelKind(kind));
}

void DevicesModelAgents::hide(std::string id) {
    model_.hide(id);
}

std::string DevicesModelAgents::describe(const std::exception_ptr& error) const {
    return model_.describe(error);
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
    co_return co_await model_.tools().run(program, std::move(arguments), timeout, std::nullopt,
                                          std::move(stop));
}

std::string DevicesModelAgents::xcrunPath() const {
    return model_.tools().xcrun().string();
}

std::string DevicesModelAgents::adbPath() const {
    return model_.tools().adb().string();
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> CoreDisconnectAll::beginDisconnectAll() {
    co_return co_await core_->beginDisconnectAll();
}

boost::asio::awaitable<void> CoreDisconnectAll::finishDisconnectAll() {
    co_await core_->finishDisconnectAll();
}

} // namespace obrisk
