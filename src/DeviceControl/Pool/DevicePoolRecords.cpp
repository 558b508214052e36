/*
 * Puts the pool's answers into words: a decision becomes a short log text, an admission verdict a
 * sentence for a person. Each switch handles its last case after the loop of cases, so all paths
 * return. The memory sentence is built in one shared function.
 */
#include "DeviceControl/Pool/DevicePoolRecords.h"

#include <fmt/format.h>

namespace obrisk {

std::string DevicePoolDecision::text() const {
    switch (kind) {
    case Kind::use:
        return "use(deviceID: " + deviceID + ")";
    case Kind::boot:
        return "boot(deviceID: " + deviceID + ")";
    case Kind::create:
        return "create(platform: " + platform + ", profile: " + profile + ")";
    case Kind::queue:
        return "queue(reason: " + std::string(rawValue(reason)) + ")";
    case Kind::refuse:
        break;
    }
    return "refuse(reason: " + std::string(rawValue(reason)) + ")";
}

std::string devicePoolMemoryText(const std::string& subject, std::uint64_t neededBytes,
                                 std::uint64_t availableBytes, const std::optional<std::string>& running) {
    std::string closing = running ? "Stop " + *running + " or close applications, then retry."
                                  : std::string("Close applications, then retry.");
    // Dividing by 1e9 gives decimal gigabytes rounded to one place: 6,449,000,000 bytes reads "6.4
    // GB".
    return fmt::format("Booting {} needs {:.1f} GB available including reserve; {:.1f} GB is available. {}",
                       subject, static_cast<double>(neededBytes) / 1e9,
                       static_cast<double>(availableBytes) / 1e9, closing);
}

std::optional<std::string> DevicePoolAdmission::refusal(const std::vector<std::string>& names,
                                                        const std::optional<std::string>& running) const {
    // An empty list still gives a readable sentence; the names A, B and C become "A and B and C".
    std::string subject = names.empty() ? "the device" : names.front();
    for (std::size_t i = 1; i < names.size(); ++i) {
        subject += " and " + names[i];
    }
    switch (kind) {
    case Kind::fits:
        return std::nullopt;
    case Kind::critical:
        return "This computer is under memory pressure, so " + subject +
               " can't boot now. Close applications, then retry.";
    case Kind::unknownEstimate:
        // Uses the verdict's own name, not the subject, because the missing estimate belongs to
        // one device while the subject joins all those named.
        return name + " has no usable memory estimate, so boot admission cannot be checked.";
    case Kind::shortOfMemory:
        break;
    }
    return devicePoolMemoryText(subject, neededBytes, availableBytes, running);
}

} // namespace obrisk
