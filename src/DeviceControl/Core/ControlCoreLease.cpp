#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlClock.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Protocol/ControlMeter.h"

namespace obrisk {

std::string controlFailureDetail(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& failure) {
        return failure.reason();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "An unknown error.";
    }
}

boost::asio::awaitable<JSONValue> ControlCore::open(ControlClientID client, std::string device,
                                                    bool poolAdmitted, std::optional<std::string> owner,
                                                    CallContext context) {
    if (disconnectingAll_) {
        throw ControlError::unavailable("Device connections are being disconnected.");
    }
    if (auto resumed = co_await resumeLinger(client, device, owner)) {
        co_return std::move(*resumed);
    }

    if (auto found = holders_.find(device); found != holders_.end()) {
        const Holder& holder = found->second;
        if (auto* opening = std::get_if<Opening>(&holder); opening && opening->client == client) {
            throw ControlError::unavailable(device + " is already opening.");
        }
        if (auto* held = std::get_if<Held>(&holder); held && held->client == client) {
            co_return JSONValue(JSONObject{{"deviceId", JSONValue(device)},
                                           {"open", JSONValue(true)},
                                           {"alreadyOpen", JSONValue(true)}});
        }
        if (auto* retained = std::get_if<Retained>(&holder)) {
            throw ControlError::busy(retained->message);
        }
        throw ControlError::busy("Another agent holds " + device + ".");
    }
    if (!poolAdmitted) {
        pool_.refuseWhileRequested(std::to_string(client));
    }

    setHolder(device, Opening{client});
    bool admitting = false;
    try {
        ControlDevice record = co_await lookup(device);
        if (record.unsupportedReason) {
            throw ControlError::unsupported(*record.unsupportedReason);
        }
        if (record.state == ControlDeviceState::blocked) {
            throw ControlError::unavailable(record.reason ? *record.reason
                                                          : record.name + " can't be used right now.");
        }

        // The person is asked before the admission slot is taken, so that no other boot and no
        // maintenance pass (not even one under critical memory pressure) waits on the answer.
        co_await grants_->authorize(record, labelOf(client), false,
                                    devicesRequiringFreshGrant_.contains(device), context);
        auto* pool = dynamic_cast<ControlPoolHost*>(host_.get());
        if (!poolAdmitted && record.state == ControlDeviceState::stopped && record.isVirtual() && pool) {
            pool_.admit();
            admitting = true;
            co_await poolCheckBoot(record, *pool, std::to_string(client), std::nullopt);
        }

        std::shared_ptr<ControlLease> lease = co_await host_->open(record);
        // Started on an agent's behalf, through the pool or not.
        if (record.state == ControlDeviceState::stopped && record.isVirtual()) {
            pool_.recordBooted(device);
        }
        auto created = sessions_(device, record.kind, lease->controller(), clock_);

        setHolder(device, Held{client, created, lease, newControlUUID()});
        devicesRequiringFreshGrant_.erase(device);
        linger_.setOwner(device, owner);
        if (admitting) {
            finishPoolAdmission();
        }
        co_return JSONValue(JSONObject{{"deviceId", JSONValue(device)},
                                       {"open", JSONValue(true)},
                                       {"kind", JSONValue(rawValue(record.kind))},
                                       {"name", JSONValue(record.name)}});
    } catch (...) {
        removeHolder(device);
        if (admitting) {
            finishPoolAdmission();
        }
        throw;
    }
}

boost::asio::awaitable<JSONValue> ControlCore::close(ControlClientID client, std::string device,
                                                     bool linger) {
    auto found = holders_.find(device);
    if (found == holders_.end()) {
        co_return JSONValue(JSONObject{
            {"deviceId", JSONValue(device)}, {"released", JSONValue(false)}, {"wasOpen", JSONValue(false)}});
    }

    std::shared_ptr<ControlSessionInterface> session;
    std::shared_ptr<ControlLease> lease;
    const Holder& holder = found->second;
    if (auto* opening = std::get_if<Opening>(&holder); opening && opening->client == client) {
        throw ControlError::unavailable(device + " is still opening or closing.");
    }
    if (auto* closing = std::get_if<Closing>(&holder); closing && closing->client == client) {
        throw ControlError::unavailable(device + " is still opening or closing.");
    }
    if (auto* held = std::get_if<Held>(&holder); held && held->client == client) {
        session = held->session;
        lease = held->lease;
    } else if (auto* retained = std::get_if<Retained>(&holder)) {
        auto cleanup = retainedCleanup_.find(device);
        if (cleanup == retainedCleanup_.end() || cleanup->second.client != client) {
            throw ControlError::busy(retained->message);
        }
        session = cleanup->second.session;
        lease = cleanup->second.lease;
    } else {
        throw ControlError::busy("Another agent holds " + device + ".");
    }

    setHolder(device, Closing{client});
    ControlMeter meter;
    std::optional<std::string> detail;
    try {
        if (!co_await session->drain(drainPatience_)) {
            detail = "A call on " + device + " didn't finish, so its lease was kept.";
        } else if (!co_await session->stopIfRecording(meter)) {
            detail = "A recording on " + device + " didn't stop, so its lease was kept.";
        }
    } catch (...) {
        detail = controlFailureDetail(std::current_exception());
    }
    if (detail) {
        retain(device, client, session, lease, *detail);
    }

    auto owner = linger_.owner(device);
    if (linger && !retainedCleanup_.contains(device) && !disconnectingAll_ && owner && canLinger(*session)) {
        startLinger(device, *owner, session, lease);
        co_return JSONValue(JSONObject{{"deviceId", JSONValue(device)},
                                       {"released", JSONValue(false)},
                                       {"lingering", JSONValue(true)},
                                       {"lingerMs", JSONValue(controlMilliseconds(linger_.duration()))}});
    }

    std::exception_ptr failure;
    try {
        co_await session->restoreConditions(meter);
        co_await lease->release();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        retain(device, client, session, lease, controlFailureDetail(failure));
    }

    retainedCleanup_.erase(device);
    linger_.forgetOwner(device);
    removeHolder(device);
    forgetSelection(device);
    co_return JSONValue(JSONObject{{"deviceId", JSONValue(device)}, {"released", JSONValue(true)}});
}

void ControlCore::retain(const std::string& device, ControlClientID client,
                         std::shared_ptr<ControlSessionInterface> session,
                         std::shared_ptr<ControlLease> lease, const std::string& detail) {
    std::string message = device + " couldn't be let go of cleanly, so its lease was kept: " + detail;
    retainedCleanup_[device] = RetainedCleanup{client, std::move(session), std::move(lease)};
    setHolder(device, Retained{message});
    if (onRetained_) {
        onRetained_(device, message);
    }
    throw ControlError::failed(message);
}

} // namespace obrisk
