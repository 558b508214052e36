#include "DeviceControl/Core/ControlLeases.h"

#include "DeviceControl/Core/ControlClients.h"
#include "DeviceControl/Core/ControlDeviceLookup.h"
#include "DeviceControl/Core/ControlFailureDetail.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Core/ControlHolders.h"
#include "DeviceControl/Core/ControlPool.h"
#include "DeviceControl/Core/ControlTasks.h"
#include "DeviceControl/Core/ControlTransitions.h"
#include "DeviceControl/Protocol/ControlCallEvent.h"
#include "DeviceControl/Protocol/ControlClock.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Protocol/ControlMeter.h"

#include <algorithm>

namespace obrisk {

ControlLeases::ControlLeases(ControlHost& host, ControlGrants& grants, ControlClients& clients,
                             ControlHolders& holders, ControlTransitions& transitions, ControlPool& pool,
                             const ControlTasks& tasks, Clock& clock, Clock::Duration drainPatience,
                             Clock::Duration linger, ControlSessionFactory sessions)
    : host_(host), grants_(grants), clients_(clients), holders_(holders), transitions_(transitions),
      pool_(pool), tasks_(tasks), clock_(clock), drainPatience_(drainPatience),
      sessions_(std::move(sessions)), linger_(linger) { }

boost::asio::awaitable<JSONValue> ControlLeases::open(ControlClientID client, std::string device,
                                                      bool poolAdmitted, std::optional<std::string> owner,
                                                      CallContext context) {
    transitions_.refuseWhileDisconnecting();
    if (auto resumed = co_await resumeLinger(client, device, owner)) {
        co_return std::move(*resumed);
    }

    if (const Holder* found = holders_.find(device)) {
        const Holder& holder = *found;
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
        pool_.admission().refuseWhileRequested(std::to_string(client));
    }

    holders_.set(device, Opening{client});
    bool admitting = false;
    try {
        ControlDevice record = co_await lookupControlDevice(host_, device, context);
        if (record.unsupportedReason) {
            throw ControlError::unsupported(*record.unsupportedReason);
        }
        if (record.state == ControlDeviceState::blocked) {
            throw ControlError::unavailable(record.reason ? *record.reason
                                                          : record.name + " can't be used right now.");
        }

        // A boot of a stopped virtual device takes the pool's admission slot before the person is
        // asked and keeps it across the prompt: the person is never asked about a boot the pool
        // would refuse, and a second boot meanwhile is refused at once rather than asked about too.
        // The person may answer much later, so the boot is checked again then.
        auto* pool = pool_.host();
        if (!poolAdmitted && record.state == ControlDeviceState::stopped && record.isVirtual() && pool) {
            pool_.admission().admit();
            admitting = true;
            co_await pool_.checkBoot(record, *pool, std::to_string(client), std::nullopt, context);
        }
        co_await grants_.authorize(record, clients_.label(client), false,
                                   devicesRequiringFreshGrant_.contains(device), context);
        if (admitting) {
            co_await pool_.checkBoot(record, *pool, std::to_string(client), std::nullopt, context);
        }

        std::shared_ptr<ControlLease> lease = co_await host_.open(record);
        // Started on an agent's behalf, through the pool or not.
        if (record.state == ControlDeviceState::stopped && record.isVirtual()) {
            pool_.admission().recordBooted(device);
        }
        auto created = sessions_(device, record.kind, lease->controller(), clock_);

        holders_.set(device, Held{client, created, lease, newControlUUID()});
        devicesRequiringFreshGrant_.erase(device);
        linger_.setOwner(device, owner);
        if (admitting) {
            pool_.finishAdmission();
        }
        co_return JSONValue(JSONObject{{"deviceId", JSONValue(device)},
                                       {"open", JSONValue(true)},
                                       {"kind", JSONValue(rawValue(record.kind))},
                                       {"name", JSONValue(record.name)}});
    } catch (...) {
        holders_.remove(device);
        if (admitting) {
            pool_.finishAdmission();
        }
        throw;
    }
}

boost::asio::awaitable<JSONValue> ControlLeases::close(ControlClientID client, std::string device,
                                                       bool linger) {
    const Holder* found = holders_.find(device);
    if (!found) {
        co_return JSONValue(JSONObject{
            {"deviceId", JSONValue(device)}, {"released", JSONValue(false)}, {"wasOpen", JSONValue(false)}});
    }

    std::shared_ptr<ControlSessionInterface> session;
    std::shared_ptr<ControlLease> lease;
    const Holder& holder = *found;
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
    } else if (std::holds_alternative<Lingering>(holder)) {
        // Nobody holds a lingering device: it only waits for its owner's next call. Closing it lets it
        // go now, which a fresh open by anyone would do as well; the command line's later `close` of a
        // device its own one-shot calls left warm lands here.
        co_await endLinger(device);
        co_return JSONValue(JSONObject{{"deviceId", JSONValue(device)}, {"released", JSONValue(true)}});
    } else {
        throw ControlError::busy("Another agent holds " + device + ".");
    }

    holders_.set(device, Closing{client});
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
    if (linger && !retainedCleanup_.contains(device) && !transitions_.disconnecting() && owner &&
        canLinger(*session)) {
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
    holders_.remove(device);
    clients_.forgetSelection(device);
    co_return JSONValue(JSONObject{{"deviceId", JSONValue(device)}, {"released", JSONValue(true)}});
}

void ControlLeases::retain(const std::string& device, ControlClientID client,
                           std::shared_ptr<ControlSessionInterface> session,
                           std::shared_ptr<ControlLease> lease, const std::string& detail) {
    std::string message = device + " couldn't be let go of cleanly, so its lease was kept: " + detail;
    retainedCleanup_[device] = RetainedCleanup{client, std::move(session), std::move(lease)};
    holders_.set(device, Retained{message});
    if (onRetained_) {
        onRetained_(device, message);
    }
    throw ControlError::failed(message);
}

boost::asio::awaitable<void> ControlLeases::closeAllOf(ControlClientID client) {
    std::vector<std::string> held;
    for (const auto& [device, holder] : holders_.all()) {
        if (auto* h = std::get_if<Held>(&holder); h && h->client == client) {
            held.push_back(device);
        }
    }
    for (const auto& device : held) {
        try {
            co_await close(client, device, false);
        } catch (...) {
            // A device that could not be let go of stays retained under this client.
        }
    }
}

bool ControlLeases::canLinger(const ControlSessionInterface& session) const {
    auto kind = session.kind();
    return linger_.duration() > Clock::Duration::zero() &&
           (kind == ControlDeviceKind::simulator || kind == ControlDeviceKind::emulator);
}

void ControlLeases::startLinger(const std::string& device, std::string owner,
                                std::shared_ptr<ControlSessionInterface> session,
                                std::shared_ptr<ControlLease> lease) {
    auto timer = linger_.startTimer(device);
    holders_.set(device, Lingering{std::move(owner), std::move(session), std::move(lease), timer.token});
    // The teardown runs as a task of its own, not inside the timer: ending the linger cancels the
    // timer, and a teardown that saw that cancellation would fail its restore and release and leave
    // the device kept until Disconnect All.
    auto expired = [this, device, token = timer.token] { return lingerExpired(device, token); };
    tasks_.after(clock_, linger_.duration(), timer.stop, std::move(expired), "linger");
}

boost::asio::awaitable<void> ControlLeases::lingerExpired(std::string device, std::uint64_t token) {
    const Holder* found = holders_.find(device);
    if (!found) {
        co_return;
    }
    auto* lingering = std::get_if<Lingering>(found);
    if (!lingering || lingering->token != token) {
        co_return;
    }
    try {
        co_await endLinger(device);
    } catch (...) {
        // The device stays retained; the observer of kept leases was told.
    }
}

boost::asio::awaitable<void> ControlLeases::endLinger(std::string device) {
    const Holder* found = holders_.find(device);
    if (!found) {
        co_return;
    }
    auto* lingering = std::get_if<Lingering>(found);
    if (!lingering) {
        co_return;
    }
    auto session = lingering->session;
    auto lease = lingering->lease;
    linger_.cancelTimer(device);
    holders_.set(device, Closing{0});

    std::optional<std::string> detail;
    try {
        if (!co_await session->drain(drainPatience_)) {
            detail = "A call on " + device + " didn't finish.";
        } else {
            ControlMeter meter;
            co_await session->restoreConditions(meter);
            co_await lease->release();
        }
    } catch (...) {
        detail = controlFailureDetail(std::current_exception());
    }
    if (detail) {
        retain(device, 0, session, lease, *detail);
    }
    holders_.remove(device);
    linger_.forgetOwner(device);
}

boost::asio::awaitable<std::optional<JSONValue>>
ControlLeases::resumeLinger(ControlClientID client, std::string device, std::optional<std::string> owner) {
    const Holder* found = holders_.find(device);
    if (!found || !std::holds_alternative<Lingering>(*found)) {
        co_return std::nullopt;
    }
    Lingering lingering = std::get<Lingering>(*found);
    bool resumes = owner && *owner == lingering.owner;
    if (resumes) {
        // The owner text is only a name, and any agent may give it: it stands in for the person's
        // leave only while that leave still covers the device. Without it the open starts afresh
        // and asks again.
        ControlDevice covered;
        covered.id = device;
        covered.kind = lingering.session->kind();
        resumes = co_await grants_.isGranted(std::move(covered));
        // The check suspends: a linger that ended or began again meanwhile is not this one.
        const Holder* now = holders_.find(device);
        const auto* still = now ? std::get_if<Lingering>(now) : nullptr;
        if (!still || still->token != lingering.token) {
            co_return std::nullopt;
        }
    }
    if (!resumes) {
        co_await endLinger(device);
        co_return std::nullopt;
    }

    linger_.cancelTimer(device);
    holders_.set(device, Opening{client});
    co_await lingering.session->endDraining();
    if (linger_.resumeProbe()) {
        auto probe = linger_.resumeProbe();
        co_await probe();
    }
    const Holder* now = holders_.find(device);
    auto* opening = now ? std::get_if<Opening>(now) : nullptr;
    if (!opening || opening->client != client) {
        throw ControlError::unavailable(device + " changed hands while it was resuming.");
    }
    holders_.set(device, Held{client, lingering.session, lingering.lease, newControlUUID()});
    co_return JSONValue(JSONObject{{"deviceId", JSONValue(device)},
                                   {"open", JSONValue(true)},
                                   {"kind", JSONValue(rawValue(lingering.session->kind()))},
                                   {"resumed", JSONValue(true)}});
}

boost::asio::awaitable<void> ControlLeases::endAllLingering() {
    std::vector<std::string> lingering;
    for (const auto& [device, holder] : holders_.all()) {
        if (std::holds_alternative<Lingering>(holder)) {
            lingering.push_back(device);
        }
    }
    for (const auto& device : lingering) {
        try {
            co_await endLinger(device);
        } catch (...) { }
    }
}

boost::asio::awaitable<bool> ControlLeases::takeBack(std::string device, std::string leaseID) {
    const Holder* found = holders_.find(device);
    if (!found) {
        co_return false;
    }
    auto* held = std::get_if<Held>(found);
    if (!held || held->leaseID != leaseID) {
        co_return false;
    }
    ControlClientID client = held->client;
    devicesRequiringFreshGrant_.insert(device);
    co_await close(client, device, false);
    co_return true;
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> ControlLeases::disconnectAll() {
    if (!transitions_.beginDisconnect()) {
        co_return std::nullopt;
    }
    co_await grants_.beginDrain();
    co_await transitions_.settled();

    auto anyIn = [this](auto isCase) {
        return std::any_of(holders_.all().begin(), holders_.all().end(),
                           [&](const auto& entry) { return isCase(entry.second); });
    };
    auto openingOrClosing = [](const Holder& h) {
        return std::holds_alternative<Opening>(h) || std::holds_alternative<Closing>(h);
    };
    auto closing = [](const Holder& h) { return std::holds_alternative<Closing>(h); };
    while (anyIn(openingOrClosing)) {
        co_await holders_.changed();
    }

    auto snapshot = holders_.all();
    for (const auto& [device, holder] : snapshot) {
        try {
            if (auto* held = std::get_if<Held>(&holder)) {
                devicesRequiringFreshGrant_.insert(device);
                co_await close(held->client, device, false);
            } else if (std::holds_alternative<Lingering>(holder)) {
                devicesRequiringFreshGrant_.insert(device);
                co_await endLinger(device);
            } else if (std::holds_alternative<Retained>(holder)) {
                devicesRequiringFreshGrant_.insert(device);
                if (auto cleanup = retainedCleanup_.find(device); cleanup != retainedCleanup_.end()) {
                    co_await close(cleanup->second.client, device, false);
                }
            }
        } catch (...) {
            // The device is kept as retained and reported below.
        }
    }
    while (anyIn(closing)) {
        co_await holders_.changed();
    }

    std::vector<std::string> kept;
    for (const auto& [device, holder] : holders_.all()) {
        if (std::holds_alternative<Retained>(holder)) {
            kept.push_back(device);
        }
    }
    co_return kept;
}

boost::asio::awaitable<void> ControlLeases::finishDisconnectAll() {
    co_await grants_.endDrain();
    transitions_.endDisconnect();
}

} // namespace obrisk
