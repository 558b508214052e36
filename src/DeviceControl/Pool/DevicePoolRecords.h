#pragma once

// The plain records the device pool decides over: what it knows of a device, a lease, a waiting
// request, the host's memory and a device about to boot, and the shapes of its answers (why a
// request waits or is refused, what to do with a request, whether devices may boot now).
//
//   DevicePoolDecision decision = policy.decide(request, queue, devices, leases, memory, now);
//   if (decision.kind == DevicePoolDecision::Kind::use) { open(decision.deviceID); }
//
// Instants are durations since the control clock's origin. Light header.

#include "DeviceControl/Protocol/ControlChoice.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

// One device as the pool sees it, in the host's stable order: the first matching device is the
// first in that order.
struct DevicePoolDevice {
    std::string id{};
    std::string name{};
    std::string platform{}; // "iOS" or "android"
    std::string profile{}; // "simulator", or "standard", "slim", "headless"
    std::string kind{}; // "virtual" or "physical"
    bool running = false;
    bool blocked = false;
    bool shown = false;
    bool appBooted = false; // the pool booted it, so the pool may shut it down
    std::optional<std::chrono::nanoseconds> idleSince{}; // running and neither leased nor shown since
    bool operator==(const DevicePoolDevice&) const = default;
};

// One pooled device held by one owner (an agent's client number in decimal).
struct DevicePoolLease {
    std::string deviceID{};
    std::string owner{};
    bool operator==(const DevicePoolLease&) const = default;
};

// One request for a pooled device. A zero timeout means it is decided at its first evaluation.
struct DevicePoolRequest {
    std::string id{};
    std::string owner{}; // the requesting client's number in decimal
    std::string platform{};
    std::optional<std::string> profile{};
    std::optional<std::string> name{}; // none: any virtual device
    std::chrono::nanoseconds submittedAt{};
    std::chrono::nanoseconds timeout{};
    bool operator==(const DevicePoolRequest&) const = default;
};

// The host's memory for one decision. measuredBytes: "<platform>:<profile>" to the footprint of
// one running device of that kind; a stored 0 counts as no measurement.
struct DevicePoolMemory {
    std::uint64_t availableBytes = 0;
    bool critical = false;
    std::map<std::string, std::uint64_t> measuredBytes{};
    bool operator==(const DevicePoolMemory&) const = default;
};

// One device about to boot, for memory admission.
struct DevicePoolBoot {
    std::string platform{};
    std::string profile{};
    std::string name{}; // named in refusals
    bool operator==(const DevicePoolBoot&) const = default;
};

// Why a request waits or is refused; travels by its text.
enum class DevicePoolReason : std::uint8_t {
    fifo,
    busy,
    blocked,
    memory,
    timedOut,
    ownerAlreadyLeased,
    notFound,
    unavailable,
    unknownEstimate
};
template <>
struct ControlChoiceTraits<DevicePoolReason> {
    static constexpr std::array<std::string_view, 9> rawValues{
        "fifo",     "busy",        "blocked",        "memory", "timedOut", "ownerAlreadyLeased",
        "notFound", "unavailable", "unknownEstimate"};
};

// The pool's answer to one request. Only the fields of the case are set, so equality is case and
// payload.
struct DevicePoolDecision {
    enum class Kind : std::uint8_t { use, boot, create, queue, refuse };
    Kind kind = Kind::refuse;
    std::string deviceID{}; // use, boot
    std::string platform{}; // create
    std::string profile{}; // create
    DevicePoolReason reason = DevicePoolReason::fifo; // queue, refuse

    static DevicePoolDecision use(std::string deviceID) { return {Kind::use, std::move(deviceID)}; }
    static DevicePoolDecision boot(std::string deviceID) { return {Kind::boot, std::move(deviceID)}; }
    static DevicePoolDecision create(std::string platform, std::string profile) {
        return {Kind::create, {}, std::move(platform), std::move(profile)};
    }
    static DevicePoolDecision queue(DevicePoolReason reason) { return {Kind::queue, {}, {}, {}, reason}; }
    static DevicePoolDecision refuse(DevicePoolReason reason) { return {Kind::refuse, {}, {}, {}, reason}; }

    // "use(deviceID: sim-a)", "queue(reason: memory)": for the pool's log lines.
    std::string text() const;
    bool operator==(const DevicePoolDecision&) const = default;
};

// Whether a set of devices may boot now.
struct DevicePoolAdmission {
    enum class Kind : std::uint8_t { fits, shortOfMemory, unknownEstimate, critical };
    Kind kind = Kind::fits;
    std::uint64_t neededBytes = 0; // fits, shortOfMemory: the estimates plus the reserve
    std::uint64_t availableBytes = 0; // shortOfMemory
    std::string name{}; // unknownEstimate: the device without an estimate

    static DevicePoolAdmission fits(std::uint64_t needed) { return {Kind::fits, needed}; }
    static DevicePoolAdmission shortOfMemory(std::uint64_t needed, std::uint64_t available) {
        return {Kind::shortOfMemory, needed, available};
    }
    static DevicePoolAdmission unknownEstimate(std::string name) {
        return {Kind::unknownEstimate, 0, 0, std::move(name)};
    }
    static DevicePoolAdmission critical() { return {Kind::critical}; }

    // Why the devices named cannot boot, with a running device the person could stop; none when
    // they fit.
    std::optional<std::string> refusal(const std::vector<std::string>& names,
                                       const std::optional<std::string>& running) const;
    bool operator==(const DevicePoolAdmission&) const = default;
};

// "Booting <subject> needs 6.4 GB available including reserve; 6.0 GB is available. <closing>"
// (GB being 10^9 bytes): the memory refusal that boot admission and the pool's boot check share.
std::string devicePoolMemoryText(const std::string& subject, std::uint64_t neededBytes,
                                 std::uint64_t availableBytes, const std::optional<std::string>& running);

} // namespace obrisk
