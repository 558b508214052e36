#include "DeviceControl/Core/ControlPoolLeases.h"

#include "DeviceControl/Core/ControlClients.h"
#include "DeviceControl/Core/ControlDeviceLookup.h"
#include "DeviceControl/Core/ControlFailureDetail.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Core/ControlHolders.h"
#include "DeviceControl/Core/ControlLeases.h"
#include "DeviceControl/Core/ControlPool.h"
#include "DeviceControl/Core/ControlTransitions.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "Runtime/UUID.h"

#include <algorithm>

namespace obrisk {

namespace controlPoolLeaseDetail {

using namespace std::chrono_literals;

constexpr Clock::Duration poll = 100ms;

std::string waitMessage(std::optional<DevicePoolReason> reason) {
    if (!reason) {
        return "The device pool wait expired.";
    }
    return "The device pool wait expired. " + ControlPool::reasonText(*reason);
}

void logFailure(const DevicePoolRequest& request, const std::exception_ptr& failure) {
    ControlPool::log("request=" + request.id + " failed: " + controlFailureDetail(failure));
}

bool profileAllowed(const std::string& platform, const std::string& profile) {
    if (platform == "iOS") {
        return profile == "simulator";
    }
    return profile == "standard" || profile == "slim" || profile == "headless";
}

} // namespace controlPoolLeaseDetail

boost::asio::awaitable<JSONValue> ControlPoolLeases::lease(ControlClientID client, const ControlArgs& args,
                                                           CallContext context) {
    std::string platform(rawValue(args.choice<ControlPlatform>("platform")));
    std::optional<std::string> name = args.optionalString("name");
    std::optional<std::string> profile = args.optionalString("profile");
    if (name && name->empty()) {
        throw ControlInvalid("name must be non-empty.");
    }
    if (profile && !controlPoolLeaseDetail::profileAllowed(platform, *profile)) {
        throw ControlInvalid("profile must be standard, slim or headless for Android, or simulator for iOS.");
    }
    std::int64_t waitSeconds = args.integer("waitSeconds", 60, 0, 3600);
    auto* pool = pool_.host();
    if (!pool) {
        throw ControlError::unsupported("This host has no device pool.");
    }
    std::string owner = std::to_string(client);
    if (pool_.admission().hasRequestOf(owner) || holders_.ownsDevice(client)) {
        throw ControlError::busy("An agent may hold or request only one pooled device at a time.");
    }

    // Request ids read as upper-case UUIDs in the pool's state and its log lines.
    DevicePoolRequest request{UUID::random().upperText(),       owner, platform, profile, name, pool_.now(),
                              std::chrono::seconds(waitSeconds)};
    pool_.admission().queue(request);
    std::exception_ptr failure;
    JSONValue reply;
    try {
        reply = co_await whenFirst(client, request, *pool, context);
    } catch (...) {
        failure = std::current_exception();
    }
    pool_.admission().remove(request.id);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return reply;
}

boost::asio::awaitable<JSONValue> ControlPoolLeases::whenFirst(ControlClientID client,
                                                               DevicePoolRequest request,
                                                               ControlPoolHost& pool, CallContext context) {
    Attempt attempt;
    for (;;) {
        context.throwIfCancelled();
        transitions_.refuseWhileDisconnecting();
        if (!clients_.contains(client)) {
            throw Cancelled();
        }
        std::chrono::nanoseconds now = pool_.now();
        if (request.timeout.count() > 0 && now - request.submittedAt > request.timeout) {
            ControlPool::log("refuse timedOut request=" + request.id);
            std::optional<DevicePoolReason> reason;
            if (attempt.lastDecision && attempt.lastDecision->kind == DevicePoolDecision::Kind::queue) {
                reason = attempt.lastDecision->reason;
            }
            throw ControlError::timedOut(controlPoolLeaseDetail::waitMessage(reason));
        }
        const auto& queued = pool_.admission().requests();
        auto head = std::find_if(queued.begin(), queued.end(), [&](const DevicePoolRequest& waiting) {
            return waiting.id == request.id || now - waiting.submittedAt < waiting.timeout;
        });
        if (!pool_.admission().isAdmitting() && head != queued.end() && head->id == request.id) {
            pool_.admission().admit();
            std::optional<JSONValue> reply;
            std::exception_ptr failure;
            try {
                reply = co_await decide(client, request, pool, attempt, context);
            } catch (...) {
                failure = std::current_exception();
            }
            pool_.finishAdmission();
            if (failure) {
                controlPoolLeaseDetail::logFailure(request, failure);
                std::rethrow_exception(failure);
            }
            if (reply) {
                co_return std::move(*reply);
            }
        }
        if (request.timeout.count() == 0) {
            throw ControlError::timedOut("No device is immediately available.");
        }
        co_await clock_.sleep(controlPoolLeaseDetail::poll, context.stopToken());
    }
}

boost::asio::awaitable<std::optional<JSONValue>>
ControlPoolLeases::decide(ControlClientID client, const DevicePoolRequest& request, ControlPoolHost& pool,
                          Attempt& attempt, CallContext context) {
    ControlPoolSnapshot inventory = co_await pool_.inventory(pool, std::nullopt, context);
    std::chrono::nanoseconds instant = request.timeout.count() == 0 ? request.submittedAt : pool_.now();
    const DevicePoolPolicy& policy = pool_.admission().policy();
    DevicePoolDecision decision = policy.decide(request, pool_.admission().requests(), inventory.devices,
                                                inventory.leases, inventory.memory, instant);
    if (attempt.lastDecision != decision) {
        ControlPool::log("request=" + request.id + " decision=" + decision.text());
        attempt.lastDecision = decision;
    }
    context.throwIfCancelled();
    transitions_.refuseWhileDisconnecting();

    // The attempt holds the slot while the person is asked, so that the answer, however late, is
    // acted on by this attempt: no other lease skips ahead meanwhile, and no boot counts on memory
    // this one is about to take.
    std::string label = clients_.label(client);
    switch (decision.kind) {
    case DevicePoolDecision::Kind::use:
        if (holders_.ownsDevice(client)) {
            throw ControlError::busy("This agent already holds a device.");
        }
        co_return co_await leases_.open(client, decision.deviceID, true, std::nullopt, context);
    case DevicePoolDecision::Kind::boot: {
        ControlDevice device = co_await lookupControlDevice(host_, decision.deviceID, context);
        co_await grants_.authorize(device, label, false, false, context);
        co_return co_await bootAndOpen(client, std::move(device), pool, context);
    }
    case DevicePoolDecision::Kind::create: {
        ControlDevice placeholder;
        placeholder.id = "pool:new:" + decision.platform;
        placeholder.kind =
            decision.platform == "iOS" ? ControlDeviceKind::simulator : ControlDeviceKind::emulator;
        placeholder.name = "New " + decision.profile + " device";
        placeholder.state = ControlDeviceState::stopped;
        placeholder.formFactor = ControlDeviceFormFactor::unknown;
        co_await grants_.authorize(placeholder, label, false, false, context);
        transitions_.refuseWhileDisconnecting();
        ControlDevice created = co_await pool.poolCreate(decision.platform, decision.profile);
        // The person allowed the new device before it had an id: that consent covers it.
        co_await grants_.remember(created);
        co_return co_await bootAndOpen(client, std::move(created), pool, context);
    }
    case DevicePoolDecision::Kind::queue:
        co_return std::nullopt;
    case DevicePoolDecision::Kind::refuse:
        break;
    }
    if (decision.reason != DevicePoolReason::timedOut) {
        throw ControlError::unavailable(ControlPool::reasonText(decision.reason));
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
    throw ControlError::timedOut(controlPoolLeaseDetail::waitMessage(reason));
}

boost::asio::awaitable<JSONValue> ControlPoolLeases::bootAndOpen(ControlClientID client, ControlDevice device,
                                                                 ControlPoolHost& pool, CallContext context) {
    transitions_.refuseWhileDisconnecting();
    if (holders_.contains(device.id)) {
        throw ControlError::busy("Another operation holds " + device.name + ".");
    }
    holders_.set(device.id, ControlHolders::Opening{client});
    ControlDevice booted;
    std::exception_ptr failure;
    try {
        co_await pool_.checkBoot(device, pool, std::to_string(client), std::nullopt, context);
        context.throwIfCancelled();
        booted = co_await pool.poolBoot(device);
    } catch (...) {
        failure = std::current_exception();
    }
    holders_.remove(device.id);
    if (failure) {
        // What the host made or started stays: a device that came up is warm until maintenance
        // shuts it down, and one that did not may be looked at or tried again.
        std::rethrow_exception(failure);
    }
    co_return co_await leases_.open(client, booted.id, true, std::nullopt, context);
}

} // namespace obrisk
