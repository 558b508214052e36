/*
 * Adds up the memory a set of device boots needs, compares the total with what is available and
 * words the refusal. Decide asks estimate about each boot in turn and puts its finding into a kind
 * with figures or a name. Refusal later turns that stored verdict into a sentence without looking
 * at memory again.
 */
#include "App/Pair/PairAdmission.h"

#include <cstdio>

namespace obrisk {

std::optional<std::uint64_t> PairAdmission::estimate(const std::string& platform, const std::string& profile,
                                                     const DevicePoolMemory& memory) {
    auto measured = memory.measuredBytes.find(platform + ":" + profile);
    if (measured != memory.measuredBytes.end()) {
        // A measured zero ends the lookup here without reaching the fixed table, so decide answers
        // unknownEstimate for that device.
        return measured->second == 0 ? std::nullopt : std::optional(measured->second);
    }
    struct Fixed {
        const char* platform;
        const char* profile;
        std::uint64_t bytes;
    };
    static constexpr Fixed table[] = {{"android", "standard", 3'000'000'000},
                                      {"android", "slim", 2'700'000'000},
                                      {"android", "headless", 2'400'000'000},
                                      {"iOS", "simulator", 1'200'000'000}};
    for (const Fixed& row : table) {
        if (platform == row.platform && profile == row.profile) {
            return row.bytes;
        }
    }
    return std::nullopt;
}

PairAdmission PairAdmission::decide(const std::vector<DevicePoolBoot>& boots, const DevicePoolMemory& memory,
                                    std::uint64_t reserveBytes) {
    // With nothing to boot the verdict is fits, even while memory is critical, so this test has to
    // come before the next one.
    if (boots.empty()) {
        return {};
    }
    if (memory.critical) {
        return {Kind::critical, 0, 0, {}};
    }
    // With a reserve of 2 GB, an iOS simulator at 1.2 GB and a slim Android at 2.7 GB, needed
    // becomes 5.9 GB. Exactly 5.9 GB available still fits, because the comparison below is strict.
    std::uint64_t needed = reserveBytes;
    for (const DevicePoolBoot& boot : boots) {
        std::optional<std::uint64_t> bytes = estimate(boot.platform, boot.profile, memory);
        if (!bytes) {
            return {Kind::unknownEstimate, 0, 0, boot.name};
        }
        needed += *bytes;
    }
    if (memory.availableBytes < needed) {
        return {Kind::shortOfMemory, needed, memory.availableBytes, {}};
    }
    return {Kind::fits, needed, memory.availableBytes, {}};
}

std::optional<std::string> PairAdmission::refusal(const std::vector<std::string>& names,
                                                  const std::optional<std::string>& running) const {
    std::string subject;
    for (const std::string& name : names) {
        subject += (subject.empty() ? "" : " and ") + name;
    }
    if (names.empty()) {
        subject = "the device";
    }
    switch (kind) {
    case Kind::fits:
        return std::nullopt;
    case Kind::critical:
        return "This computer is under memory pressure, so " + subject +
               " can't boot now. Close applications, then retry.";
    case Kind::unknownEstimate:
        // This sentence names the one device decide stopped at, not the joined subject built from
        // names.
        return name + " has no usable memory estimate, so boot admission cannot be checked.";
    case Kind::shortOfMemory:
        break;
    }
    char figures[160];
    // The figures are decimal gigabytes: 5'900'000'000 bytes prints as 5.9.
    std::snprintf(figures, sizeof figures,
                  " needs %.1f GB available including reserve; %.1f GB is available. ",
                  static_cast<double>(neededBytes) / 1e9, static_cast<double>(availableBytes) / 1e9);
    std::string closing = running ? "Stop " + *running + " or close applications, then retry."
                                  : std::string("Close applications, then retry.");
    return "Booting " + subject + figures + closing;
}

} // namespace obrisk
