#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlCallEvent.h"
#include "Runtime/Log.h"

// Pooled leases: a device_lease request waits first in first out for the admission slot, and then
// the pool's policy picks a running device, boots a stopped one, creates one, or keeps it waiting.

namespace obrisk {

namespace controlCorePoolDetail {

using namespace std::chrono_literals;

constexpr Clock::Duration poll = 100ms;

std::string reasonText(DevicePoolReason reason) {
    switch (reason) {
    case DevicePoolReason::fifo:
        return "Other agents are ahead in the device queue. Wait for their requests to finish.";
    case DevicePoolReason::busy:
        return "The matching device is leased or on screen. Release it or close its device window, then "
               "retry.";
    case DevicePoolReason::blocked:
        return "The matching device is blocked by another operation. Wait for that operation to finish.";
    case DevicePoolReason::memory:
        return "There is not enough available memory to boot this device while keeping this computer's "
               "memory "
               "reserve. Stop another virtual device or close applications, then retry.";
    case DevicePoolReason::timedOut:
        return "The device pool wait expired. Retry when a device is available.";
    case DevicePoolReason::ownerAlreadyLeased:
        return "This agent already holds a device. Release it before requesting another.";
    case DevicePoolReason::notFound:
        return "No matching device was found. Check the device name and platform.";
    case DevicePoolReason::unavailable:
        return "The matching device is unavailable. Refresh the device inventory and retry.";
    case DevicePoolReason::unknownEstimate:
        break;
    }
    return "The device has no usable memory estimate, so boot admission cannot be checked.";
}

std::string waitMessage(std::optional<DevicePoolReason> reason) {
    if (!reason) {
        return "The device pool wait expired.";
    }
    return "The device pool wait expired. " + reasonText(*reason);
}

bool profileAllowed(const std::string& platform, const std::string& profile) {
    if (platform == "iOS") {
        return profile == "simulator";
    }
    return profile == "standard" || profile == "slim" || profile == "headless";
}

} // namespace controlCorePoolDetail

void ControlCore::logPool(const std::string& message) {
    static const Logger log("pool");
    log.info("Obrisk device pool: {}", message);
}

std::string ControlCore::poolReasonText(DevicePoolReason reason) {
    return controlCorePoolDetail::reasonText(reason);
}

std::chrono::nanoseconds ControlCore::poolNow() const {
    return clock_.now().time_since_epoch();
}

std::optional<ControlClientID> ControlCore::activeClient(const Holder& holder) {
    if (auto* opening = std::get_if<Opening>(&holder)) {
        return opening->client;
    }
    if (auto* held = std::get_if<Held>(&holder)) {
        return held->client;
    }
    if (auto* closing = std::get_if<Closing>(&holder)) {
        return closing->client;
    }
    return std::nullopt;
}

bool ControlCore::ownsDevice(ControlClientID client) const {
    return std::any_of(holders_.begin(), holders_.end(),
                       [&](const auto& entry) { return activeClient(entry.second) == client; });
}

boost::asio::awaitable<ControlPoolSnapshot> ControlCore::poolInventory(ControlPoolHost& pool,
                                                                       std::optional<ControlDevice> device) {
    ControlPoolSnapshot snapshot =
        device ? co_await pool.poolSnapshot(*device) : co_await pool.poolSnapshot();
    // From here on nothing suspends: the holders and the bookkeeping belong to one moment.
    for (const auto& [id, holder] : holders_) {
        std::string owner = "retained";
        if (auto client = activeClient(holder)) {
            owner = std::to_string(*client);
        } else if (auto* lingering = std::get_if<Lingering>(&holder)) {
            owner = lingering->owner;
        }
        snapshot.leases.push_back({id, std::move(owner)});
    }
    std::set<std::string, std::less<>> leased;
    for (const DevicePoolLease& lease : snapshot.leases) {
        leased.insert(lease.deviceID);
    }
    pool_.track(snapshot.devices, leased, poolNow());
    co_return snapshot;
}

boost::asio::awaitable<JSONValue> ControlCore::leaseFromPool(ControlClientID client, const ControlArgs& args,
                                                             CallContext context) {
    std::string platform(rawValue(args.choice<ControlPlatform>("platform")));
    std::optional<std::string> name = args.optionalString("name");
    std::optional<std::string> profile = args.optionalString("profile");
    if (name && name->empty()) {
        throw ControlInvalid("name must be non-empty.");
    }
    if (profile && !controlCorePoolDetail::profileAllowed(platform, *profile)) {
        throw ControlInvalid("profile must be standard, slim or headless for Android, or simulator for iOS.");
    }
    std::int64_t waitSeconds = args.integer("waitSeconds", 60, 0, 3600);
    auto* pool = dynamic_cast<ControlPoolHost*>(host_.get());
    if (!pool) {
        throw ControlError::unsupported("This host has no device pool.");
    }
    std::string owner = std::to_string(client);
    if (pool_.hasRequestOf(owner) || ownsDevice(client)) {
        throw ControlError::busy("An agent may hold or request only one pooled device at a time.");
    }

    DevicePoolRequest request{
        newControlUUID(), owner, platform, profile, name, poolNow(), std::chrono::seconds(waitSeconds)};
    pool_.queue(request);
    std::exception_ptr failure;
    JSONValue reply;
    try {
        reply = co_await leaseWhenFirst(client, request, *pool, context);
    } catch (...) {
        failure = std::current_exception();
    }
    pool_.remove(request.id);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return reply;
}

boost::asio::awaitable<JSONValue> ControlCore::leaseWhenFirst(ControlClientID client,
                                                              DevicePoolRequest request,
                                                              ControlPoolHost& pool, CallContext context) {
    PoolAttempt attempt;
    for (;;) {
        context.throwIfCancelled();
        if (disconnectingAll_) {
            throw ControlError::unavailable("Device connections are being disconnected.");
        }
        if (!clients_.contains(client)) {
            throw Cancelled();
        }
        std::chrono::nanoseconds now = poolNow();
        if (request.timeout.count() > 0 && now - request.submittedAt > request.timeout) {
            logPool("refuse timedOut request=" + request.id);
            std::optional<DevicePoolReason> reason;
            if (attempt.lastDecision && attempt.lastDecision->kind == DevicePoolDecision::Kind::queue) {
                reason = attempt.lastDecision->reason;
            }
            throw ControlError::timedOut(controlCorePoolDetail::waitMessage(reason));
        }
        const auto& queued = pool_.requests();
        auto head = std::find_if(queued.begin(), queued.end(), [&](const DevicePoolRequest& waiting) {
            return waiting.id == request.id || now - waiting.submittedAt < waiting.timeout;
        });
        if (!pool_.isAdmitting() && head != queued.end() && head->id == request.id) {
            pool_.admit();
            std::optional<JSONValue> reply;
            std::exception_ptr failure;
            try {
                reply = co_await poolAttempt(client, request, pool, attempt, context);
            } catch (...) {
                failure = std::current_exception();
            }
            finishPoolAdmission();
            if (failure) {
                logPool("request=" + request.id + " failed: " + controlFailureDetail(failure));
                std::rethrow_exception(failure);
            }
            if (reply) {
                co_return std::move(*reply);
            }
            // The person is asked outside the slot, so that no boot and no maintenance tick waits on
            // the answer; the next pass decides again with the grant in place.
            if (auto device = std::exchange(attempt.needsGrant, std::nullopt)) {
                co_await grants_->authorize(*device, labelOf(client), false, false, context);
                attempt.granted.insert(device->id);
                continue;
            }
        }
        if (request.timeout.count() == 0) {
            throw ControlError::timedOut("No device is immediately available.");
        }
        co_await clock_.sleep(controlCorePoolDetail::poll, context.stopToken());
    }
}

boost::asio::awaitable<std::optional<JSONValue>>
ControlCore::poolAttempt(ControlClientID client, const DevicePoolRequest& request, ControlPoolHost& pool,
                         PoolAttempt& attempt, CallContext context) {
    ControlPoolSnapshot inventory = co_await poolInventory(pool, std::nullopt);
    std::chrono::nanoseconds instant = request.timeout.count() == 0 ? request.submittedAt : poolNow();
    const DevicePoolPolicy& policy = pool_.policy();
    DevicePoolDecision decision = policy.decide(request, pool_.requests(), inventory.devices,
                                                inventory.leases, inventory.memory, instant);
    if (attempt.lastDecision != decision) {
        logPool("request=" + request.id + " decision=" + decision.text());
        attempt.lastDecision = decision;
    }
    context.throwIfCancelled();
    if (disconnectingAll_) {
        throw ControlError::unavailable("Device connections are being disconnected.");
    }

    // Boots and creations need the person's grant first; without one the lease asks outside the slot.
    auto granted = [&](const ControlDevice& device) -> boost::asio::awaitable<bool> {
        if (attempt.granted.contains(device.id) || co_await grants_->isGranted(device)) {
            co_return true;
        }
        attempt.needsGrant = device;
        co_return false;
    };

    switch (decision.kind) {
    case DevicePoolDecision::Kind::use: {
        if (ownsDevice(client)) {
            throw ControlError::busy("This agent already holds a device.");
        }
        if (!co_await granted(co_await lookup(decision.deviceID))) {
            co_return std::nullopt;
        }
        co_return co_await open(client, decision.deviceID, true, std::nullopt, context);
    }
    case DevicePoolDecision::Kind::boot: {
        ControlDevice device = co_await lookup(decision.deviceID);
        if (!co_await granted(device)) {
            co_return std::nullopt;
        }
        co_return co_await poolBootAndOpen(client, std::move(device), pool, false, context);
    }
    case DevicePoolDecision::Kind::create: {
        ControlDevice placeholder;
        placeholder.id = "pool:new:" + decision.platform;
        placeholder.kind =
            decision.platform == "iOS" ? ControlDeviceKind::simulator : ControlDeviceKind::emulator;
        placeholder.name = "New " + decision.profile + " device";
        placeholder.state = ControlDeviceState::stopped;
        placeholder.formFactor = ControlDeviceFormFactor::unknown;
        if (!co_await granted(placeholder)) {
            co_return std::nullopt;
        }
        if (disconnectingAll_) {
            throw ControlError::unavailable("Device connections are being disconnected.");
        }
        ControlDevice created = co_await pool.poolCreate(decision.platform, decision.profile);
        // The person allowed the new device before it had an id: that consent covers it.
        co_await grants_->remember(created);
        co_return co_await poolBootAndOpen(client, std::move(created), pool, true, context);
    }
    case DevicePoolDecision::Kind::queue:
        co_return std::nullopt;
    case DevicePoolDecision::Kind::refuse:
        break;
    }
    if (decision.reason != DevicePoolReason::timedOut) {
        throw ControlError::unavailable(controlCorePoolDetail::reasonText(decision.reason));
    }
    // Tell what it would have waited for: the same request decided as one that may wait a second.
    DevicePoolRequest patient = request;
    patient.timeout = std::chrono::seconds(1);
    DevicePoolDecision would = policy.decide(patient, {patient}, inventory.devices, inventory.leases,
                                             inventory.memory, request.submittedAt);
    std::optional<DevicePoolReason> reason;
    if (would.kind == DevicePoolDecision::Kind::queue) {
        reason = would.reason;
    }
    throw ControlError::timedOut(controlCorePoolDetail::waitMessage(reason));
}

boost::asio::awaitable<JSONValue> ControlCore::poolState() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<JSONValue> {
        auto* pool = dynamic_cast<ControlPoolHost*>(self->host_.get());
        if (!pool) {
            throw ControlError::unsupported("No pool host.");
        }
        ControlPoolSnapshot inventory = co_await self->poolInventory(*pool, std::nullopt);
        const DevicePoolPolicy& policy = self->pool_.policy();
        JSONArray queued;
        for (const DevicePoolRequest& request : self->pool_.requests()) {
            queued.push_back(JSONValue(JSONObject{{"id", JSONValue(request.id)},
                                                  {"owner", JSONValue(request.owner)},
                                                  {"platform", JSONValue(request.platform)}}));
        }
        JSONArray devices;
        for (const DevicePoolDevice& device : inventory.devices) {
            bool leased =
                std::any_of(inventory.leases.begin(), inventory.leases.end(),
                            [&](const DevicePoolLease& lease) { return lease.deviceID == device.id; });
            devices.push_back(JSONValue(JSONObject{{"deviceId", JSONValue(device.id)},
                                                   {"name", JSONValue(device.name)},
                                                   {"profile", JSONValue(device.profile)},
                                                   {"running", JSONValue(device.running)},
                                                   {"shown", JSONValue(device.shown)},
                                                   {"appBooted", JSONValue(device.appBooted)},
                                                   {"leased", JSONValue(leased)}}));
        }
        JSONValue idle;
        if (policy.idleTimeout) {
            idle = JSONValue(
                static_cast<double>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*policy.idleTimeout).count()) /
                1000.0);
        }
        co_return JSONValue(
            JSONObject{{"availableBytes", JSONValue(static_cast<double>(inventory.memory.availableBytes))},
                       {"critical", JSONValue(inventory.memory.critical)},
                       {"reserveBytes", JSONValue(static_cast<double>(policy.reserveBytes))},
                       {"idleSeconds", std::move(idle)},
                       {"queued", JSONValue(std::move(queued))},
                       {"devices", JSONValue(std::move(devices))}});
    };
    return run(body(this));
}

boost::asio::awaitable<void> ControlCore::configurePool(std::uint64_t reserveBytes,
                                                        std::optional<Clock::Duration> idleTimeout) {
    auto body = [](ControlCore* self, DevicePoolPolicy policy) -> boost::asio::awaitable<void> {
        self->pool_.configure(policy);
        co_return;
    };
    return run(body(this, DevicePoolPolicy{reserveBytes, idleTimeout}));
}

boost::asio::awaitable<bool> ControlCore::hasPoolCleanupWork() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<bool> {
        co_return self->pool_.policy().idleTimeout.has_value() && !self->pool_.booted().empty();
    };
    return run(body(this));
}

boost::asio::awaitable<bool> ControlCore::isPoolAdmitting() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<bool> {
        co_return self->pool_.isAdmitting();
    };
    return run(body(this));
}

boost::asio::awaitable<void> ControlCore::queuePoolRequest(DevicePoolRequest request) {
    auto body = [](ControlCore* self, DevicePoolRequest request) -> boost::asio::awaitable<void> {
        self->pool_.queue(std::move(request));
        co_return;
    };
    return run(body(this, std::move(request)));
}

} // namespace obrisk
