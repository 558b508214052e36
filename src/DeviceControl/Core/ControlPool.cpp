/*
 * Checks boots against the pool's policy, shuts idle devices down and reports the pool's state.
 * These paths start from inventory, which joins the host's snapshot with the core's holds and
 * updates the idle bookkeeping in admission_. A maintenance pass takes the admission slot, or
 * leaves a note if it is taken; finishAdmission gives the slot back and starts the pass that was
 * put off. As each co_await lets other work change holders_, decisions are made on a snapshot with
 * no suspension before they are acted on, and the shutdown pass asks again for each device.
 */
#include "DeviceControl/Core/ControlPool.h"

#include "DeviceControl/Core/ControlDeviceLookup.h"
#include "DeviceControl/Core/ControlFailureDetail.h"
#include "DeviceControl/Core/ControlHolders.h"
#include "DeviceControl/Core/ControlTasks.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Log.h"

#include <algorithm>

namespace obrisk {

void ControlPool::log(const std::string& message, LogLevel level) {
    logMessage(level, "pool", "Obrisk device pool: " + message);
}

// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// reason. unknownEstimate breaks out to the final return, which also gives the function a value on
// every path.
std::string ControlPool::reasonText(DevicePoolReason reason) {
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

std::chrono::nanoseconds ControlPool::now() const {
    return clock_.now().time_since_epoch();
}

void ControlPool::finishAdmission() {
    // True means that a pass was put off while the slot was held. The slot is free by now, which
    // the new pass needs in order to take it.
    if (!admission_.finishAdmission()) {
        return;
    }
    // Spawned and not awaited, so the caller that gives the slot back doesn't wait for shutdowns
    // that can take seconds.
    tasks_.spawn(maintainQuietly(), "pool maintenance");
}

// Nobody waits for this pass, so there is no one to hand an exception to. Refusals of single
// devices are logged in shutdownIdle before they could get here.
boost::asio::awaitable<void> ControlPool::maintainQuietly() {
    try {
        co_await maintain();
    } catch (...) { }
}

boost::asio::awaitable<ControlPoolSnapshot>
ControlPool::inventory(ControlPoolHost& pool, std::optional<ControlDevice> device, CallContext context) {
    ControlPoolSnapshot snapshot = device ? co_await pool.poolSnapshot(*device, std::move(context))
                                          : co_await pool.poolSnapshot(std::move(context));
    // From here on nothing suspends: the holders and the bookkeeping belong to one moment.
    for (const auto& [id, holder] : holders_.all()) {
        // Owner of a hold that has neither an active client nor a lingering owner. An active
        // client is tried first and appears as its number in text, so client 7 becomes "7";
        // checkBoot compares owners in this form.
        std::string owner = "retained";
        if (auto client = ControlHolders::activeClient(holder)) {
            owner = std::to_string(*client);
        } else if (auto* lingering = std::get_if<ControlHolders::Lingering>(&holder)) {
            owner = lingering->owner;
        }
        // Added to the leases the host's snapshot already carries, so a device may be listed
        // twice; the set below folds such repeats into one.
        snapshot.leases.push_back({id, std::move(owner)});
    }
    std::set<std::string, std::less<>> leased;
    for (const DevicePoolLease& lease : snapshot.leases) {
        leased.insert(lease.deviceID);
    }
    // Runs for every inventory, so even a plain state query moves the idle bookkeeping forward.
    admission_.track(snapshot.devices, leased, now());
    co_return snapshot;
}

boost::asio::awaitable<void> ControlPool::checkBoot(ControlDevice device, ControlPoolHost& pool,
                                                    std::string ignoringOwner,
                                                    std::optional<std::string> profile, CallContext context) {
    using namespace std::chrono_literals;
    ControlPoolSnapshot snapshot = co_await inventory(pool, device, std::move(context));
    auto found = std::find_if(snapshot.devices.begin(), snapshot.devices.end(),
                              [&](const DevicePoolDevice& candidate) { return candidate.id == device.id; });
    if (found == snapshot.devices.end()) {
        throw ControlError::unavailable("The device disappeared before boot.");
    }
    // A boot with a profile starts the device in that profile (an emulator's Lean copy): it is
    // checked as that device would run, with that profile's memory.
    DevicePoolDevice booting = *found;
    // Without a requested profile the device's present one is kept. Only this copy changes; the
    // snapshot still holds the device as the host reported it.
    booting.profile = profile.value_or(found->profile);
    // Platform, profile and name are copied from the device itself, so the request describes
    // exactly the device that is offered to the policy.
    DevicePoolRequest request{"boot", "boot", booting.platform, booting.profile, booting.name, now(), 60s};
    // The caller's own hold on the device does not count against it.
    std::vector<DevicePoolLease> leases;
    std::copy_if(snapshot.leases.begin(), snapshot.leases.end(), std::back_inserter(leases),
                 [&](const DevicePoolLease& lease) { return lease.owner != ignoringOwner; });
    const DevicePoolPolicy& policy = admission_.policy();
    // The queue is passed empty and the device list holds this device alone: the question is
    // whether this one may boot now, not who is next or whether another would do. Leases and
    // memory are still those of the whole pool.
    DevicePoolDecision decision = policy.decide(request, {}, {booting}, leases, snapshot.memory, now());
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
    // Queue and refuse are treated alike, because a boot doesn't wait here. Reasons other than
    // memory have a fixed text; memory goes on to a message with figures.
    if (decision.reason != DevicePoolReason::memory) {
        throw ControlError::unavailable(reasonText(decision.reason));
    }
    // Under pressure nothing boots, however much memory reads as available: say so, rather than a
    // sum that looks as if it fits.
    if (snapshot.memory.critical) {
        throw ControlError::unavailable(
            *DevicePoolAdmission::critical().refusal({booting.name}, std::nullopt));
    }
    // Uses the profile the device would boot with. The message gives estimate plus reserve as the
    // need: 3 GB for the device and 2 GB of reserve read as 5 GB, set against the available bytes.
    // A missing estimate counts as 0, leaving the reserve alone.
    std::uint64_t estimate =
        DevicePoolPolicy::estimate(booting.platform, booting.profile, snapshot.memory).value_or(0);
    // Finds the first other virtual device that is running, for the message to name. Physical
    // devices are passed over, and it stays empty when nothing matches.
    std::optional<std::string> running;
    for (const DevicePoolDevice& other : snapshot.devices) {
        if (other.running && other.kind == "virtual" && other.id != booting.id) {
            running = other.name;
            break;
        }
    }
    throw ControlError::unavailable(devicePoolMemoryText(booting.name, estimate + policy.reserveBytes,
                                                         snapshot.memory.availableBytes, running));
}

boost::asio::awaitable<JSONValue> ControlPool::maintain() {
    auto* pool = host();
    if (!pool) {
        throw ControlError::unsupported("No pool host.");
    }
    // Nothing suspends between this test and admit() below, so two passes cannot both find the
    // slot free.
    if (admission_.isAdmitting()) {
        admission_.deferCleanup();
        log("cleanup queued: admission in progress");
        co_return JSONValue(JSONObject{{"shutdown", JSONValue(JSONArray{})}, {"queued", JSONValue(true)}});
    }
    admission_.admit();
    JSONArray shutdown;
    JSONArray errors;
    std::exception_ptr failure;
    try {
        co_await shutdownIdle(*pool, shutdown, errors);
    } catch (...) {
        // The exception is kept and thrown again later, so that the slot is given back on both
        // paths; a slot left taken would put off every later pass.
        failure = std::current_exception();
    }
    // Comes before the rethrow. If another pass was asked for while this one ran, it is started
    // here.
    finishAdmission();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return JSONValue(
        JSONObject{{"shutdown", JSONValue(std::move(shutdown))}, {"errors", JSONValue(std::move(errors))}});
}

boost::asio::awaitable<void> ControlPool::shutdownIdle(ControlPoolHost& pool, JSONArray& shutdown,
                                                       JSONArray& errors) {
    // A failure of this first inventory ends the pass and reaches the caller of maintain. Failures
    // inside the loop go into errors, and the pass moves on to the next device.
    ControlPoolSnapshot snapshot = co_await inventory(pool, std::nullopt);
    const DevicePoolPolicy& policy = admission_.policy();
    std::vector<std::string> candidates =
        policy.shutdownCandidates(snapshot.devices, snapshot.leases, snapshot.memory, now());
    // The loop ticks every 15 seconds: a tick with nothing to shut down is housekeeping, kept out of the
    // terminal unless debug lines are asked for.
    log("cleanup critical=" + std::string(snapshot.memory.critical ? "true" : "false") + " candidates=" +
            std::to_string(candidates.size()) + " devices=" + std::to_string(snapshot.devices.size()),
        candidates.empty() ? LogLevel::debug : LogLevel::info);
    auto refused = [&](const std::string& id, const std::exception_ptr& error) {
        errors.push_back(
            JSONValue(JSONObject{{"deviceId", JSONValue(id)}, {"error", controlErrorJSON(error)}}));
        log("shutdown refused " + id + ": " + controlFailureDetail(error));
    };
    for (const std::string& id : candidates) {
        // Each shutdown takes seconds: the device may have been leased, shown or stopped meanwhile.
        std::vector<std::string> still;
        try {
            // The full policy is asked again with new devices, leases and memory, so a device is
            // also spared when memory has recovered and it no longer needs to go.
            ControlPoolSnapshot current = co_await inventory(pool, std::nullopt);
            still = admission_.policy().shutdownCandidates(current.devices, current.leases, current.memory,
                                                           now());
        } catch (...) {
            refused(id, std::current_exception());
            continue;
        }
        // A device that dropped off the list is skipped without an error. No suspension lies
        // between this test and the hold set below, so no client can take the device in between.
        if (std::find(still.begin(), still.end(), id) == still.end() || holders_.contains(id)) {
            continue;
        }
        // No client has number 0: the device is busy for everyone while it goes down.
        holders_.set(id, ControlHolders::Closing{0});
        try {
            ControlDevice device = co_await lookupControlDevice(host_, id, {});
            co_await host_.shutdown(device);
            // Reached only when the shutdown succeeded; after a failure the device keeps its
            // bookkeeping and can be a candidate in the next pass.
            admission_.forget(id);
            shutdown.push_back(JSONValue(id));
            log("shutdown " + id);
        } catch (...) {
            refused(id, std::current_exception());
        }
        // The catch above doesn't rethrow, so this line runs after success and failure alike, and
        // the device doesn't stay busy.
        holders_.remove(id);
    }
}

boost::asio::awaitable<JSONValue> ControlPool::state() {
    auto* pool = host();
    if (!pool) {
        throw ControlError::unsupported("No pool host.");
    }
    // Reads without taking the admission slot, so the state can be asked for while a boot or a
    // maintenance pass is under way.
    ControlPoolSnapshot snapshot = co_await inventory(*pool, std::nullopt);
    const DevicePoolPolicy& policy = admission_.policy();
    JSONArray queued;
    for (const DevicePoolRequest& request : admission_.requests()) {
        queued.push_back(JSONValue(JSONObject{{"id", JSONValue(request.id)},
                                              {"owner", JSONValue(request.owner)},
                                              {"platform", JSONValue(request.platform)}}));
    }
    JSONArray devices;
    for (const DevicePoolDevice& device : snapshot.devices) {
        bool leased = std::any_of(snapshot.leases.begin(), snapshot.leases.end(),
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
    // Counted in milliseconds before dividing, which keeps fractions: 90500 ms becomes 90.5
    // seconds. Without a timeout, idle keeps its default-constructed value.
    if (policy.idleTimeout) {
        idle = JSONValue(
            static_cast<double>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*policy.idleTimeout).count()) /
            1000.0);
    }
    // Byte counts go out as doubles, which hold whole numbers exactly up to 2^53, far above the
    // memory of a computer.
    co_return JSONValue(
        JSONObject{{"availableBytes", JSONValue(static_cast<double>(snapshot.memory.availableBytes))},
                   {"critical", JSONValue(snapshot.memory.critical)},
                   {"reserveBytes", JSONValue(static_cast<double>(policy.reserveBytes))},
                   {"idleSeconds", std::move(idle)},
                   {"queued", JSONValue(std::move(queued))},
                   {"devices", JSONValue(std::move(devices))}});
}

} // namespace obrisk
