#include "DeviceControl/Pool/DevicePoolPolicy.h"

#include <algorithm>
#include <limits>

namespace obrisk {

namespace devicePoolPolicyDetail {

struct Fixed {
    std::string_view platform;
    std::string_view profile;
    std::uint64_t bytes;
};
constexpr Fixed fixedEstimates[] = {{"android", "standard", 3'000'000'000},
                                    {"android", "slim", 2'700'000'000},
                                    {"android", "headless", 2'400'000'000},
                                    {"iOS", "simulator", 1'200'000'000}};

// The profiles tried, in order, for a new device when the request names none. "headless" is made
// only when asked for.
std::vector<std::string> profilesToCreate(const DevicePoolRequest& request) {
    if (request.profile) {
        return {*request.profile};
    }
    if (request.platform == "android") {
        return {"standard", "slim"};
    }
    if (request.platform == "iOS") {
        return {"simulator"};
    }
    return {"standard"};
}

bool isLive(const DevicePoolRequest& request, std::chrono::nanoseconds now) {
    return now - request.submittedAt < request.timeout ||
           (request.timeout.count() == 0 && now == request.submittedAt);
}

bool isLeased(const std::vector<DevicePoolLease>& leases, const std::string& device) {
    return std::any_of(leases.begin(), leases.end(),
                       [&](const DevicePoolLease& lease) { return lease.deviceID == device; });
}

} // namespace devicePoolPolicyDetail

std::optional<std::uint64_t> DevicePoolPolicy::estimate(const std::string& platform,
                                                        const std::string& profile,
                                                        const DevicePoolMemory& memory) {
    if (auto measured = memory.measuredBytes.find(platform + ":" + profile);
        measured != memory.measuredBytes.end()) {
        return measured->second == 0 ? std::nullopt : std::optional(measured->second);
    }
    for (const devicePoolPolicyDetail::Fixed& row : devicePoolPolicyDetail::fixedEstimates) {
        if (platform == row.platform && profile == row.profile) {
            return row.bytes;
        }
    }
    return std::nullopt;
}

DevicePoolDecision DevicePoolPolicy::decide(const DevicePoolRequest& request,
                                            const std::vector<DevicePoolRequest>& queue,
                                            const std::vector<DevicePoolDevice>& devices,
                                            const std::vector<DevicePoolLease>& leases,
                                            const DevicePoolMemory& memory,
                                            std::chrono::nanoseconds now) const {
    using devicePoolPolicyDetail::isLeased;
    using Reason = DevicePoolReason;

    bool atOnce = request.timeout.count() == 0 && now == request.submittedAt;
    if (!atOnce && !(now - request.submittedAt < request.timeout)) {
        return DevicePoolDecision::refuse(Reason::timedOut);
    }
    auto wait = [&](Reason reason) {
        return atOnce ? DevicePoolDecision::refuse(Reason::timedOut) : DevicePoolDecision::queue(reason);
    };
    bool ownerLeased = std::any_of(leases.begin(), leases.end(), [&](const DevicePoolLease& lease) {
        return lease.owner == request.owner;
    });
    if (ownerLeased) {
        return DevicePoolDecision::refuse(Reason::ownerAlreadyLeased);
    }
    // Strict order across every platform, owner and name.
    auto head = std::find_if(queue.begin(), queue.end(), [&](const DevicePoolRequest& waiting) {
        return devicePoolPolicyDetail::isLive(waiting, now);
    });
    if (head != queue.end() && head->id != request.id) {
        return wait(Reason::fifo);
    }

    std::vector<const DevicePoolDevice*> candidates;
    for (const DevicePoolDevice& device : devices) {
        bool matches = device.platform == request.platform &&
                       (!request.profile || device.profile == *request.profile) &&
                       (request.name ? device.name == *request.name : device.kind == "virtual");
        if (matches) {
            candidates.push_back(&device);
        }
    }
    auto isFree = [&](const DevicePoolDevice* device) {
        return !isLeased(leases, device->id) && !device->blocked && !device->shown;
    };
    for (const DevicePoolDevice* device : candidates) {
        if (isFree(device) && device->running) {
            return DevicePoolDecision::use(device->id);
        }
    }

    std::optional<std::uint64_t> headroom;
    if (!memory.critical && memory.availableBytes >= reserveBytes) {
        headroom = memory.availableBytes - reserveBytes;
    }
    auto fits = [&](const std::string& platform, const std::string& profile) {
        auto bytes = estimate(platform, profile, memory);
        return headroom && bytes && *bytes <= *headroom;
    };
    bool anyBootable = false;
    for (const DevicePoolDevice* device : candidates) {
        if (!isFree(device) || device->kind != "virtual") {
            continue;
        }
        anyBootable = true;
        if (fits(device->platform, device->profile)) {
            return DevicePoolDecision::boot(device->id);
        }
    }

    if (request.name) {
        if (candidates.empty()) {
            return DevicePoolDecision::refuse(Reason::notFound);
        }
        auto any = [&](auto predicate) {
            return std::any_of(candidates.begin(), candidates.end(), predicate);
        };
        if (any([](const DevicePoolDevice* device) { return device->blocked; })) {
            return wait(Reason::blocked);
        }
        if (any([&](const DevicePoolDevice* device) {
                return device->shown || isLeased(leases, device->id);
            })) {
            return wait(Reason::busy);
        }
        if (anyBootable) {
            return wait(Reason::memory);
        }
        return DevicePoolDecision::refuse(Reason::unavailable);
    }

    // Busy, blocked or shown devices are not waited for: the pool grows instead.
    bool anyEstimate = false;
    for (const std::string& profile : devicePoolPolicyDetail::profilesToCreate(request)) {
        if (fits(request.platform, profile)) {
            return DevicePoolDecision::create(request.platform, profile);
        }
        anyEstimate = anyEstimate || estimate(request.platform, profile, memory).has_value();
    }
    return anyEstimate ? wait(Reason::memory) : DevicePoolDecision::refuse(Reason::unknownEstimate);
}

DevicePoolAdmission DevicePoolPolicy::admission(const std::vector<DevicePoolBoot>& boots,
                                                const DevicePoolMemory& memory) const {
    if (boots.empty()) {
        return DevicePoolAdmission::fits(0);
    }
    if (memory.critical) {
        return DevicePoolAdmission::critical();
    }
    std::uint64_t needed = reserveBytes;
    bool overflow = false;
    for (const DevicePoolBoot& boot : boots) {
        std::optional<std::uint64_t> bytes = estimate(boot.platform, boot.profile, memory);
        if (!bytes) {
            return DevicePoolAdmission::unknownEstimate(boot.name);
        }
        // A sum past 64 bits cannot fit in any memory there is.
        overflow = overflow || *bytes > std::numeric_limits<std::uint64_t>::max() - needed;
        needed = overflow ? std::numeric_limits<std::uint64_t>::max() : needed + *bytes;
    }
    if (overflow || memory.availableBytes < needed) {
        return DevicePoolAdmission::shortOfMemory(needed, memory.availableBytes);
    }
    return DevicePoolAdmission::fits(needed);
}

std::vector<std::string> DevicePoolPolicy::shutdownCandidates(const std::vector<DevicePoolDevice>& devices,
                                                              const std::vector<DevicePoolLease>& leases,
                                                              const DevicePoolMemory& memory,
                                                              std::chrono::nanoseconds now) const {
    std::vector<std::string> candidates;
    if (!idleTimeout) {
        return candidates;
    }
    for (const DevicePoolDevice& device : devices) {
        bool mayStop = device.kind == "virtual" && device.running && device.appBooted && !device.shown &&
                       !device.blocked && !devicePoolPolicyDetail::isLeased(leases, device.id);
        bool idleLongEnough = device.idleSince && now - *device.idleSince >= *idleTimeout;
        if (mayStop && (memory.critical || idleLongEnough)) {
            candidates.push_back(device.id);
        }
    }
    return candidates;
}

} // namespace obrisk
