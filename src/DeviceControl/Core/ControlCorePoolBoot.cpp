/*
 * Boots pool devices for clients and shuts idle ones down, with the pool policy deciding both.
 * poolBootAndOpen marks the device as Opening, has poolCheckBoot put it to the policy, boots it
 * and passes it to open. poolTick runs one cleanup under the admission flag of pool_; a tick that
 * finds the flag taken asks for a later cleanup instead of waiting, and finishPoolAdmission can
 * start that one. Boot and shutdown both set a holder on the device first, which keeps them off
 * the same device.
 */
#include "DeviceControl/Core/ControlCore.h"

// Pool boot admission: one admission at a time, and every boot checked against the pool's policy
// before it starts, so that two boots never count on the same free memory.

namespace obrisk {

void ControlCore::finishPoolAdmission() {
    // poolTick itself ends by calling this function, so a tick must follow only a true result.
    // Starting one regardless would make ticks follow each other without end.
    if (!pool_.finishAdmission()) {
        return;
    }
    // The core is a parameter, not a capture, because parameters live in the coroutine's frame
    // while the closure dies when this function returns. Nobody awaits the spawned tick for its
    // result, so its failure is dropped here.
    auto tick = [](std::shared_ptr<ControlCore> core) -> boost::asio::awaitable<void> {
        try {
            co_await core->poolTick();
        } catch (...) { }
    };
    spawn(tick(shared_from_this()), "pool maintenance");
}

boost::asio::awaitable<void> ControlCore::poolCheckBoot(ControlDevice device, ControlPoolHost& pool,
                                                        std::string ignoringOwner,
                                                        std::optional<std::string> profile) {
    using namespace std::chrono_literals;
    ControlPoolSnapshot inventory = co_await poolInventory(pool, device);
    auto found = std::find_if(inventory.devices.begin(), inventory.devices.end(),
                              [&](const DevicePoolDevice& candidate) { return candidate.id == device.id; });
    if (found == inventory.devices.end()) {
        throw ControlError::unavailable("The device disappeared before boot.");
    }
    // A boot with a profile starts the device in that profile (an emulator's Lean copy): it is
    // checked as that device would run, with that profile's memory.
    DevicePoolDevice booting = *found;
    // Without a profile argument the device is judged by the profile it already has.
    booting.profile = profile.value_or(found->profile);
    DevicePoolRequest request{"boot",    "boot", booting.platform, booting.profile, booting.name,
                              poolNow(), 60s};
    // The caller's own hold on the device does not count against it.
    std::vector<DevicePoolLease> leases;
    std::copy_if(inventory.leases.begin(), inventory.leases.end(), std::back_inserter(leases),
                 [&](const DevicePoolLease& lease) { return lease.owner != ignoringOwner; });
    const DevicePoolPolicy& policy = pool_.policy();
    // The policy is offered this one device alone, so use or boot can only mean this device. A
    // create answer would mean some other, new device, which the caller did not ask for, so it
    // becomes an error.
    DevicePoolDecision decision = policy.decide(request, {}, {booting}, leases, inventory.memory, poolNow());
    switch (decision.kind) {
    case DevicePoolDecision::Kind::use:
    case DevicePoolDecision::Kind::boot:
        co_return;
    case DevicePoolDecision::Kind::create:
        throw ControlError::unavailable(
            "The requested device is unavailable. Refresh the device inventory and retry.");
    case DevicePoolDecision::Kind::queue:
    case DevicePoolDecision::Kind::refuse:
        break;
    }
    // Only queue and refuse get this far. Nothing waits in a queue here, so both fail the call; a
    // memory reason goes on to get a message with figures.
    if (decision.reason != DevicePoolReason::memory) {
        throw ControlError::unavailable(poolReasonText(decision.reason));
    }
    // Under pressure nothing boots, however much memory reads as available: say so, rather than a
    // sum that looks as if it fits.
    if (inventory.memory.critical) {
        throw ControlError::unavailable(
            *DevicePoolAdmission::critical().refusal({booting.name}, std::nullopt));
    }
    // With no estimate for this platform and profile, the needed amount is the reserve alone. With
    // an estimate of 3 GB and a reserve of 2 GB, the message is given 5 GB as needed.
    std::uint64_t estimate =
        DevicePoolPolicy::estimate(booting.platform, booting.profile, inventory.memory).value_or(0);
    std::optional<std::string> running;
    // Picks the first other running virtual device in inventory order, to be named in the message;
    // it stays empty when there is none.
    for (const DevicePoolDevice& other : inventory.devices) {
        if (other.running && other.kind == "virtual" && other.id != booting.id) {
            running = other.name;
            break;
        }
    }
    throw ControlError::unavailable(devicePoolMemoryText(booting.name, estimate + policy.reserveBytes,
                                                         inventory.memory.availableBytes, running));
}

boost::asio::awaitable<JSONValue> ControlCore::poolBootAndOpen(ControlClientID client, ControlDevice device,
                                                               ControlPoolHost& pool, bool created,
                                                               CallContext context) {
    if (disconnectingAll_) {
        throw ControlError::unavailable("Device connections are being disconnected.");
    }
    // There is no co_await between this check and setHolder, so another coroutine on the same
    // strand cannot take the device in between. Keep it that way when adding steps.
    if (holders_.contains(device.id)) {
        throw ControlError::busy("Another operation holds " + device.name + ".");
    }
    setHolder(device.id, Opening{client});
    ControlDevice booted;
    // C++ does not allow co_await inside a catch handler, so the failure is kept here and the
    // discard, which must be awaited, happens after the handler.
    std::exception_ptr failure;
    try {
        // The client number as text is the lease owner to ignore: for client 7, leases owned by
        // "7" are left out of the check.
        co_await poolCheckBoot(device, pool, std::to_string(client), std::nullopt);
        // The check may have taken a while, so a caller who gave up meanwhile does not cause a
        // boot.
        context.throwIfCancelled();
        booted = co_await pool.poolBoot(device);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike; otherwise a failed boot would leave the device busy
    // for good.
    removeHolder(device.id);
    if (failure) {
        // A device made for this lease that never came up would only take space: it goes again.
        if (created) {
            // A failed discard is only logged, so that the caller still receives the boot's own
            // failure.
            try {
                co_await pool.poolDiscard(device);
            } catch (const std::exception& error) {
                logPool("discarding " + device.id + " failed: " + error.what());
            }
        }
        std::rethrow_exception(failure);
    }
    co_return co_await open(client, booted.id, true, std::nullopt, context);
}

boost::asio::awaitable<JSONValue> ControlCore::poolMaintenance() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<JSONValue> {
        co_return co_await self->poolTick();
    };
    return run(body(this));
}

boost::asio::awaitable<JSONValue> ControlCore::poolTick() {
    auto* pool = dynamic_cast<ControlPoolHost*>(host_.get());
    if (!pool) {
        throw ControlError::unsupported("No pool host.");
    }
    // No co_await separates this test from admit, so two ticks on the strand cannot both pass. The
    // queued reply has an empty shutdown list and queued set to true.
    if (pool_.isAdmitting()) {
        pool_.deferCleanup();
        logPool("cleanup queued: admission in progress");
        co_return JSONValue(JSONObject{{"shutdown", JSONValue(JSONArray{})}, {"queued", JSONValue(true)}});
    }
    pool_.admit();
    JSONArray shutdown;
    JSONArray errors;
    // The failure is held back until finishPoolAdmission has run. Leaving early would keep the
    // admission open, and later ticks would only queue themselves.
    std::exception_ptr failure;
    try {
        co_await poolShutdownIdle(*pool, shutdown, errors);
    } catch (...) {
        failure = std::current_exception();
    }
    finishPoolAdmission();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return JSONValue(
        JSONObject{{"shutdown", JSONValue(std::move(shutdown))}, {"errors", JSONValue(std::move(errors))}});
}

// Fills the two lists as it goes, so one device's failure becomes an entry in errors and the loop
// moves on. Only a failure of the first inventory ends the whole cleanup.
boost::asio::awaitable<void> ControlCore::poolShutdownIdle(ControlPoolHost& pool, JSONArray& shutdown,
                                                           JSONArray& errors) {
    ControlPoolSnapshot inventory = co_await poolInventory(pool, std::nullopt);
    const DevicePoolPolicy& policy = pool_.policy();
    std::vector<std::string> candidates =
        policy.shutdownCandidates(inventory.devices, inventory.leases, inventory.memory, poolNow());
    logPool("cleanup critical=" + std::string(inventory.memory.critical ? "true" : "false") + " candidates=" +
            std::to_string(candidates.size()) + " devices=" + std::to_string(inventory.devices.size()));
    auto refused = [&](const std::string& id, const std::exception_ptr& error) {
        errors.push_back(
            JSONValue(JSONObject{{"deviceId", JSONValue(id)}, {"error", controlErrorJSON(error)}}));
        logPool("shutdown refused " + id + ": " + controlFailureDetail(error));
    };
    for (const std::string& id : candidates) {
        // Each shutdown takes seconds: the device may have been leased, shown or stopped meanwhile.
        std::vector<std::string> still;
        try {
            ControlPoolSnapshot now = co_await poolInventory(pool, std::nullopt);
            still = pool_.policy().shutdownCandidates(now.devices, now.leases, now.memory, poolNow());
        } catch (...) {
            refused(id, std::current_exception());
            continue;
        }
        // The holder test comes after the last await before setHolder, so its answer still holds
        // when the device is marked as closing.
        if (std::find(still.begin(), still.end(), id) == still.end() || holders_.contains(id)) {
            continue;
        }
        // No client has number 0: the device is busy for everyone while it goes down.
        setHolder(id, Closing{0});
        try {
            ControlDevice device = co_await lookup(id);
            co_await host_->shutdown(device);
            // Forgotten only once the shutdown has succeeded; a refused device skips this line and
            // is listed in errors.
            pool_.forget(id);
            shutdown.push_back(JSONValue(id));
            logPool("shutdown " + id);
        } catch (...) {
            refused(id, std::current_exception());
        }
        removeHolder(id);
    }
}

} // namespace obrisk
