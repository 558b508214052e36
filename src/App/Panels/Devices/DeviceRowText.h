#pragma once

// The words of one device-list row: the status line under the name, the name as shown, the badges
// beside it and whether a search keeps the row. Qt-free, so the list's rules are tested without a
// display.
//
//   DeviceRowText::subtitle("iOS 18.2 · Booted · arm64", "USB", "812 MB", false);  // "iOS 18.2 · arm64 · 812
//   MB" DeviceRowText::matches(row, "pixel 8");     // an emulator "Pixel_8" matches
//
// Light header.

#include "App/Panels/Devices/DeviceBadge.h"
#include "Devices/Contract/DeviceTarget.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct DeviceRowText {
    // The detail's " · " pieces (the second dropped when a link or memory follows, to keep the line
    // short), then the link when no badge shows it, then the memory label.
    static std::string subtitle(const std::optional<std::string>& detail,
                                const std::optional<std::string>& link,
                                const std::optional<std::string>& memory, bool showsLinkText);
    // An emulator's AVD name reads with spaces for its underscores.
    static std::string displayName(const DeviceTarget& target);
    // The connection badge, then "View only" for an iPhone whose Developer Mode is known to be off.
    static std::vector<DeviceBadge> badges(const DeviceTarget& target);
    // The row's status line when no fleet operation or setup need speaks instead.
    static std::string detail(const DeviceTarget& target, const std::optional<std::string>& memory);
    // An empty search keeps every row; otherwise the name contains the search ignoring case, or, for an
    // emulator, its name with spaces for underscores does.
    static bool matches(const DeviceTarget& target, std::string_view search);
    // Memory as the rows print it: whole MB below 1024 MiB, GB with one decimal above (powers of two).
    static std::optional<std::string> memoryLabel(std::optional<std::uint64_t> bytes);

    // The status line with the link the live session reports in place of the row's own.
    static std::string detail(const DeviceTarget& target, const std::optional<std::string>& liveLink,
                              const std::optional<std::string>& memory);
    static std::vector<DeviceBadge> badges(const DeviceTarget& target,
                                           const std::optional<std::string>& liveLink);
    // Why a phone cannot be opened yet (its blocked reason); none for simulators and emulators.
    static std::optional<std::string> setupReason(const DeviceTarget& target);
    // "Off network" for a phone paired over a Wi-Fi this computer is not on, else "Needs setup".
    static std::string setupLabel(const std::string& reason);
    // What the line under the name says: the fleet's phase with each word capitalised, then
    // "Reconnecting", then the detail.
    static std::string status(const std::optional<std::string>& phase, bool reconnecting,
                              const std::string& detail);
    // What accessibility reads for the row: the name, the status (never the fleet's phase), the
    // profile tag and the badges' sentences.
    static std::string accessibleLabel(const DeviceTarget& target, bool reconnecting,
                                       const std::string& detail, const std::string& profile,
                                       const std::vector<DeviceBadge>& badges);
    // The trailing column keeps one width whatever it shows: wide enough for Boot and Erase on a
    // stopped simulator or emulator, for Shut Down on another, a dot on a phone.
    static int trailingWidth(const DeviceTarget& target);
    // The symbol of the device's form.
    static std::string symbol(const DeviceTarget& target);
    // The section title of a kind.
    static std::string sectionTitle(DeviceKind kind);
};

} // namespace obrisk
