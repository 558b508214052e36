#include "App/Control/AgentSessions.h"

#include "App/Emulator/EmulatorStarter.h"
#include "App/Shared/ControlLeaseProbe.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"

namespace obrisk {

namespace agentsessions_detail {

// What a backend reports before its start has finished is kept until the session is installed.
struct EarlyEnd {
    bool isListening = false;
    std::optional<std::string> reason;
};

bool isControlError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The work of a scoped claim, with an unconfirmed cleanup turned into the store's refusal, so
// that the claim is kept as after a cancellation.
boost::asio::awaitable<void> keepingUnconfirmed(AgentModel& model, AgentSessions::Work work,
                                                DeviceOwnership::Scope scope) {
    std::exception_ptr failure;
    try {
        co_await work(std::move(scope));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && model.failureKind(failure) == AgentModel::FailureKind::cleanupUnconfirmed) {
        throw DeviceOwnershipFailure::cancellationUnconfirmed();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace agentsessions_detail

ControlPlatform AgentSessions::platformOf(ControlDeviceKind kind) {
    return kind == ControlDeviceKind::androidPhone || kind == ControlDeviceKind::emulator
               ? ControlPlatform::android
               : ControlPlatform::iOS;
}

ManagedPlatform AgentSessions::managedPlatformOf(const AgentTarget& target) {
    switch (target.record.kind) {
    case ControlDeviceKind::iPhone:
        return ManagedPlatform::iPhone(target.deviceID);
    case ControlDeviceKind::simulator:
        return ManagedPlatform::iOSSimulator(target.deviceID);
    default:
        return ManagedPlatform::android(target.deviceID);
    }
}

ControlError AgentSessions::noController(ControlDeviceKind kind) {
    std::string kinds;
    switch (kind) {
    case ControlDeviceKind::iPhone:
        kinds = "Apple devices";
        break;
    case ControlDeviceKind::simulator:
        kinds = "Simulators";
        break;
    case ControlDeviceKind::androidPhone:
        kinds = "Android phones";
        break;
    case ControlDeviceKind::emulator:
        kinds = "Android emulators";
        break;
    }
    return ControlError::unsupported(kinds + " have no agent control in this build.");
}

std::optional<AgentTarget> AgentSessions::row(const std::string& id) const {
    for (AgentTarget& target : model_.targets()) {
        if (target.record.id == id) {
            return target;
        }
    }
    return std::nullopt;
}

AgentTarget AgentSessions::target(const ControlDevice& device) const {
    if (auto found = row(device.id)) {
        return *found;
    }
    throw ControlError::notFound(device.name + " is no longer here.");
}

AgentLiveSession AgentSessions::liveSession(const AgentTarget& target, std::shared_ptr<AgentBackend> backend,
                                            const DeviceReservation& reservation) const {
    return AgentLiveSession{std::move(backend), clock_.wallNow(), reservation, managedPlatformOf(target)};
}

boost::asio::awaitable<AgentSessions::Opened> AgentSessions::open(ControlDevice device) {
    const std::string quitting = "Obrisk Devices is quitting.";
    if (model_.isTerminating()) {
        throw ControlError::unavailable(quitting);
    }
    co_await model_.waitForStart(device.id);
    co_await model_.waitForTeardown(device.id);
    if (model_.retainedTeardown(device.id)) {
        throw ControlError::busy("Cleanup is still pending for " + device.name +
                                 ". Use Disconnect All to retry.");
    }
    if (model_.isTerminating()) {
        throw ControlError::unavailable(quitting);
    }
    AgentTarget row = target(device);
    const std::string& id = row.record.id;
    if (auto live = model_.session(id)) {
        auto controller = live->backend->controller();
        if (!controller) {
            throw noController(row.record.kind);
        }
        co_return Opened{std::move(controller), id, live->lease, true};
    }
    if (row.record.kind == ControlDeviceKind::emulator && row.record.state == ControlDeviceState::stopped) {
        throw ControlError::unavailable(row.record.name + " is stopped. Call device_boot first.");
    }

    auto begin = [this, row](std::stop_token stop) { return start(row, std::move(stop)); };
    co_await model_.runStart(id, begin);

    auto live = model_.session(id);
    if (!live) {
        throw ControlError::unavailable(row.record.name + " stopped as soon as it started.");
    }
    auto controller = live->backend->controller();
    if (!controller) {
        // A session only this open wanted goes again; one the person shows stays with them.
        if (!model_.isShownInWindow(id)) {
            co_await model_.disconnect(id);
        }
        throw noController(row.record.kind);
    }
    co_return Opened{std::move(controller), id, live->lease, false};
}

boost::asio::awaitable<void> AgentSessions::start(AgentTarget target, std::stop_token stop) {
    std::string resource = DeviceOwnership::resource(platformOf(target.record.kind), target.deviceID);
    DeviceOwnership& store = model_.ownership();
    DeviceReservation reservation = co_await store.claimAsync(resource, std::string(agentOwner));
    const std::string id = target.record.id;

    std::shared_ptr<AgentBackend> backend;
    std::exception_ptr failure;
    try {
        backend = co_await model_.makeBackend(target);
        auto early = std::make_shared<agentsessions_detail::EarlyEnd>();
        AgentModel* model = &model_;
        backend->setEndHandler([early, model, id](const std::string& reason) {
            if (!early->isListening) {
                early->reason = reason;
            } else {
                model->streamEnded(id, reason);
            }
        });
        co_await backend->start();
        if (stop.stop_requested() || model_.isTerminating()) {
            co_await undoStart(target, backend, reservation);
            throw Cancelled();
        }
        if (!model_.session(id)) {
            model_.releaseDeviceWindow(id);
        }
        model_.installSession(id, liveSession(target, backend, reservation));
        early->isListening = true;
        if (early->reason) {
            model_.streamEnded(id, *early->reason);
            throw ControlError::unavailable(*early->reason);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }

    if (model_.failureKind(failure) == AgentModel::FailureKind::cleanupUnconfirmed) {
        std::string message = model_.describe(failure);
        if (backend) {
            model_.retainTeardown(id, liveSession(target, backend, reservation));
        } else {
            store.keptClaims().keep(reservation, std::string(agentOwner));
        }
        model_.postLeaseNotice(message, id);
        throw ControlError::failed(message);
    }
    if (agentsessions_detail::isControlError(failure)) {
        std::rethrow_exception(failure);
    }
    if (isCancellation(failure)) {
        throw Cancelled();
    }
    try {
        co_await store.releaseAsync(reservation);
    } catch (...) { }
    std::rethrow_exception(failure);
}

boost::asio::awaitable<void> AgentSessions::undoStart(const AgentTarget& target,
                                                      std::shared_ptr<AgentBackend> backend,
                                                      const DeviceReservation& reservation) {
    const std::string& id = target.record.id;
    std::exception_ptr stopFailure;
    try {
        co_await backend->stop();
    } catch (...) {
        stopFailure = std::current_exception();
    }
    std::exception_ptr releaseFailure;
    if (!stopFailure) {
        try {
            co_await model_.ownership().releaseAsync(reservation);
        } catch (...) {
            releaseFailure = std::current_exception();
        }
    }
    if (std::exception_ptr kept = stopFailure ? stopFailure : releaseFailure) {
        model_.retainTeardown(id, liveSession(target, std::move(backend), reservation));
        model_.postLeaseNotice(model_.describe(kept), id);
    }
}

boost::asio::awaitable<void> AgentSessions::letGo(std::string id, DeviceReservation reservation) {
    auto live = model_.session(id);
    if (live && live->lease.token == reservation.token) {
        if (model_.isShownInWindow(id)) {
            co_return; // the person shows it: the session and its reservation stay with them
        }
        co_await model_.disconnect(id);
    } else {
        co_await model_.waitForTeardown(id);
        auto retained = model_.retainedTeardown(id);
        // While the app quits, its quit pass gives a retained teardown its one more try.
        if (retained && retained->lease.token == reservation.token && !model_.isTerminating()) {
            co_await model_.disconnect(id);
        }
    }
    auto held = std::make_shared<bool>(true);
    std::filesystem::path file = model_.ownership().path();
    auto probe = [held, reservation, file] { *held = ControlLeaseProbe::isHeld(reservation, file); };
    co_await offload(probe);
    if (*held) {
        std::rethrow_exception(model_.cleanupUnconfirmed(std::string(unconfirmedTeardown)));
    }
}

boost::asio::awaitable<void> AgentSessions::whileClaimed(ControlPlatform platform, std::string identifier,
                                                         DeviceOwnership::Scope scope, Work work,
                                                         KeptClaims::Check settled) {
    AgentModel* model = &model_;
    std::function<boost::asio::awaitable<void>(DeviceOwnership::Scope)> guarded =
        [model, work = std::move(work)](DeviceOwnership::Scope inner) {
            return agentsessions_detail::keepingUnconfirmed(*model, work, std::move(inner));
        };
    co_await model_.ownership().holding<void>(platform, std::move(identifier), std::string(agentOwner),
                                              std::move(scope), std::move(guarded), std::move(settled));
}

boost::asio::awaitable<bool> AgentSessions::shutdown(ControlDevice device, DeviceOwnership::Scope scope) {
    AgentTarget row = target(device);
    ControlDeviceKind kind = row.record.kind;
    if (!row.record.isVirtual()) {
        throw ControlError::unsupported("Only virtual devices can shut down.");
    }
    if (row.record.state != ControlDeviceState::stopped) {
        std::string identifier = checkedIdentifier(row.deviceID);
        AgentModel* model = &model_;
        Clock* clock = &clock_;
        Work work = [model, clock, kind,
                     identifier](DeviceOwnership::Scope inner) -> boost::asio::awaitable<void> {
            std::stop_token stop = inner.context.stopToken();
            if (kind == ControlDeviceKind::simulator) {
                std::vector<std::string> arguments{"simctl", "shutdown", identifier};
                co_await model->runTool(model->xcrunPath(), std::move(arguments), std::chrono::seconds(60),
                                        stop);
            } else {
                std::vector<std::string> arguments{"-s", identifier, "emu", "kill"};
                co_await model->runTool(model->adbPath(), std::move(arguments), std::chrono::seconds(30),
                                        stop);
                // Gone before the inventory is read again, which would list it as still starting.
                std::function<boost::asio::awaitable<std::string>()> listing = [model, stop] {
                    return model->runTool(model->adbPath(), {"devices"}, std::chrono::seconds(10), stop);
                };
                co_await EmulatorStarter::untilUnlisted(std::move(listing), identifier, *clock, stop);
            }
        };
        co_await whileClaimed(platformOf(kind), row.deviceID, std::move(scope), std::move(work));
    }
    co_return co_await model_.refreshVirtualInventory(kind);
}

boost::asio::awaitable<void> AgentSessions::erase(ControlDevice device, DeviceOwnership::Scope scope) {
    AgentTarget row = target(device);
    if (row.record.kind != ControlDeviceKind::simulator) {
        throw ControlError::unsupported("Erasing an emulator isn't offered yet.");
    }
    std::string identifier = checkedIdentifier(row.deviceID);
    AgentModel* model = &model_;
    Work work = [model, identifier](DeviceOwnership::Scope inner) -> boost::asio::awaitable<void> {
        std::vector<std::string> arguments{"simctl", "erase", identifier};
        co_await model->runTool(model->xcrunPath(), std::move(arguments), std::chrono::seconds(120),
                                inner.context.stopToken());
    };
    co_await whileClaimed(ControlPlatform::iOS, row.deviceID, std::move(scope), std::move(work));
}

} // namespace obrisk
