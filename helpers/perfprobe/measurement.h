// Memory measurement: compares recorded runs of a stock and a tuned service profile.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe::measurement {

// Runs are comparable only if all five strings match. A field added here joins that test through
// the defaulted operator and also needs an entry in readIdentity and identityJson.
struct Identity {
    std::string host, target, runtime, build, fixture;
    bool operator==(const Identity&) const = default;
};

struct Reading {
    std::uint32_t slotSeconds = 0;
    // Empty means that no footprint was recorded at this time, which differs from a recorded 0.
    std::optional<std::uint64_t> footprintBytes;
};

struct Run {
    Identity identity;
    std::string profile;
    std::vector<Reading> readings;
};

struct Request {
    std::vector<Run> stock;
    std::vector<Run> tuned;
};

using SlotMap = std::map<std::uint32_t, std::optional<std::uint64_t>>;

struct Statistics {
    std::uint64_t medianBytes = 0;
    std::uint64_t p90Bytes = 0;
    std::uint64_t spreadBytes = 0;
    bool stable = false;
    std::uint64_t incompleteReadings = 0;
};

struct Report {
    Identity identity;
    // Ascending, and five long once compare has filled it.
    std::vector<std::uint32_t> slotsSeconds;
    std::string stockProfile, tunedProfile;
    std::vector<Statistics> stock, tuned;
    // Negative when the highest tuned median lies above the lowest stock median.
    __int128 minimumSavingBytes = 0;
    std::uint64_t requiredSavingBytes = 0;
    bool passed = false;
};

Request readRequest(const json::Value& value);
SlotMap index(Run run);
std::set<std::uint32_t> completeSlots(const SlotMap& map);
Statistics statistics(const SlotMap& map, const std::vector<std::uint32_t>& slots);
Report compare(Request request);
json::Out reportJson(const Report& report);

} // namespace obrisk::perfprobe::measurement
