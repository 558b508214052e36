#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Protocol/ControlMeter.h"

namespace obrisk {

bool ControlCore::canLinger(const ControlSessionInterface& session) const {
    auto kind = session.kind();
    return linger_.duration() > Clock::Duration::zero() &&
           (kind == ControlDeviceKind::simulator || kind == ControlDeviceKind::emulator);
}

void ControlCore::startLinger(const std::string& device, std::string owner,
                              std::shared_ptr<ControlSessionInterface> session,
                              std::shared_ptr<ControlLease> lease) {
    auto timer = linger_.startTimer(device);
    setHolder(device, Lingering{std::move(owner), std::move(session), std::move(lease), timer.token});
    spawn(lingerTimer(weak_from_this(), clock_, linger_.duration(), device, timer.token, timer.stop),
          "linger timer");
}

boost::asio::awaitable<void> ControlCore::lingerTimer(std::weak_ptr<ControlCore> core, Clock& clock,
                                                      Clock::Duration duration, std::string device,
                                                      std::uint64_t token, std::stop_token stop) {
    try {
        co_await clock.sleep(duration, stop);
    } catch (...) {
        co_return;
    }
    auto alive = core.lock();
    if (!alive) {
        co_return;
    }
    // The teardown runs as a task of its own, not inside this timer: ending the linger cancels the
    // timer, and a teardown that saw that cancellation would fail its restore and release and leave
    // the device kept until Disconnect All.
    auto end = [](std::shared_ptr<ControlCore> core, std::string device,
                  std::uint64_t token) -> boost::asio::awaitable<void> {
        co_await core->lingerExpired(device, token);
    };
    alive->spawn(end(alive, device, token), "linger end");
}

boost::asio::awaitable<void> ControlCore::lingerExpired(std::string device, std::uint64_t token) {
    auto found = holders_.find(device);
    if (found == holders_.end()) {
        co_return;
    }
    auto* lingering = std::get_if<Lingering>(&found->second);
    if (!lingering || lingering->token != token) {
        co_return;
    }
    try {
        co_await endLinger(device);
    } catch (...) {
        // The device stays retained; the observer of kept leases was told.
    }
}

boost::asio::awaitable<void> ControlCore::endLinger(std::string device) {
    auto found = holders_.find(device);
    if (found == holders_.end()) {
        co_return;
    }
    auto* lingering = std::get_if<Lingering>(&found->second);
    if (!lingering) {
        co_return;
    }
    auto session = lingering->session;
    auto lease = lingering->lease;
    linger_.cancelTimer(device);
    setHolder(device, Closing{0});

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
    removeHolder(device);
    linger_.forgetOwner(device);
}

boost::asio::awaitable<std::optional<JSONValue>>
ControlCore::resumeLinger(ControlClientID client, std::string device, std::optional<std::string> owner) {
    auto found = holders_.find(device);
    if (found == holders_.end() || !std::holds_alternative<Lingering>(found->second)) {
        co_return std::nullopt;
    }
    Lingering lingering = std::get<Lingering>(found->second);
    if (!owner || *owner != lingering.owner) {
        co_await endLinger(device);
        co_return std::nullopt;
    }

    linger_.cancelTimer(device);
    setHolder(device, Opening{client});
    co_await lingering.session->endDraining();
    if (linger_.resumeProbe()) {
        auto probe = linger_.resumeProbe();
        co_await probe();
    }
    auto now = holders_.find(device);
    auto* opening = now == holders_.end() ? nullptr : std::get_if<Opening>(&now->second);
    if (!opening || opening->client != client) {
        throw ControlError::unavailable(device + " changed hands while it was resuming.");
    }
    setHolder(device, Held{client, lingering.session, lingering.lease, newControlUUID()});
    co_return JSONValue(JSONObject{{"deviceId", JSONValue(device)},
                                   {"open", JSONValue(true)},
                                   {"kind", JSONValue(rawValue(lingering.session->kind()))},
                                   {"resumed", JSONValue(true)}});
}

boost::asio::awaitable<void> ControlCore::releaseLingering() {
    return run(releaseLingeringOnStrand());
}

boost::asio::awaitable<void> ControlCore::releaseLingeringOnStrand() {
    std::vector<std::string> lingering;
    for (const auto& [device, holder] : holders_) {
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

} // namespace obrisk
