#pragma once

// A small mark beside a device's name in the list: a symbol, an optional word and the sentence its
// tooltip and accessibility read. The link a phone is reached by gives its connection badge.
//
//   std::optional<DeviceBadge> cable = DeviceBadge::connection("USB");   // "cable.connector"
//
// Light header.

#include <optional>
#include <string>

namespace obrisk {

struct DeviceBadge {
    std::string symbol;
    std::optional<std::string> word;
    std::string help;

    bool operator==(const DeviceBadge&) const = default;

    // "USB" and "Wi-Fi", exactly as written; any other link (or none) has no badge.
    static std::optional<DeviceBadge> connection(const std::optional<std::string>& link);
    // An iPhone whose Developer Mode is off: it can be watched, not touched.
    static DeviceBadge viewOnly();
};

} // namespace obrisk
