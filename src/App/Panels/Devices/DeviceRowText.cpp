/*
 * Turns a DeviceTarget row, plus live facts passed in beside it, into the strings, badges and
 * width one list row shows. All of it is static and keeps no state, so the same input gives the
 * same words and calls need no order. The link flows through two paths that must agree: badges()
 * and detail() both prefer the live link over the row's own, and detail() puts the link into the
 * text when DeviceBadge makes no badge from it. setupReason() feeds setupLabel(), and
 * accessibleLabel() joins these results into one spoken sentence.
 */
#include "App/Panels/Devices/DeviceRowText.h"

#include "DeviceControl/Screen/ScreenText.h"

#include <fmt/format.h>

#include <algorithm>

namespace obrisk {

namespace deviceRowTextDetail {

// Splits on the whole separator and drops empty pieces, so empty text gives an empty list. The
// separator " · " is four bytes in UTF-8, and positions here count bytes.
std::vector<std::string> pieces(const std::string& text, std::string_view separator) {
    std::vector<std::string> found;
    std::size_t start = 0;
    // The bound includes text.size(): after a separator at the very end, start equals the size,
    // where substr is still valid and yields an empty piece that is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            found.push_back(std::move(piece));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + separator.size();
    }
    return found;
}

std::string spaced(std::string name) {
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

} // namespace deviceRowTextDetail

std::string DeviceRowText::subtitle(const std::optional<std::string>& detail,
                                    const std::optional<std::string>& link,
                                    const std::optional<std::string>& memory, bool showsLinkText) {
    constexpr std::string_view dot = " · ";
    std::vector<std::string> parts = deviceRowTextDetail::pieces(detail.value_or(""), dot);
    // The piece is dropped for any link, even one that a badge shows and this line leaves out. "A
    // · B · C" with link "USB", no memory and showsLinkText true gives "A · C · USB"; a detail of
    // one piece is kept whole.
    if (parts.size() > 1 && (link || memory)) {
        parts.erase(parts.begin() + 1);
    }
    if (showsLinkText && link) {
        parts.push_back(*link);
    }
    if (memory) {
        parts.push_back(*memory);
    }
    return fmt::format("{}", fmt::join(parts, dot));
}

std::string DeviceRowText::displayName(const DeviceTarget& target) {
    return target.shownName();
}

std::vector<DeviceBadge> DeviceRowText::badges(const DeviceTarget& target) {
    return badges(target, std::nullopt);
}

std::vector<DeviceBadge> DeviceRowText::badges(const DeviceTarget& target,
                                               const std::optional<std::string>& liveLink) {
    std::vector<DeviceBadge> shown;
    // DeviceBadge decides whether a link earns a badge; no result means no connection badge, and
    // detail() then spells the link out.
    if (auto connection = DeviceBadge::connection(liveLink ? liveLink : target.linkName)) {
        shown.push_back(*connection);
    }
    if (target.kind == DeviceKind::iPhone && target.deviceDeveloperMode == false) {
        shown.push_back(DeviceBadge::viewOnly());
    }
    return shown;
}

std::string DeviceRowText::detail(const DeviceTarget& target, const std::optional<std::string>& memory) {
    return detail(target, std::nullopt, memory);
}

std::string DeviceRowText::detail(const DeviceTarget& target, const std::optional<std::string>& liveLink,
                                  const std::optional<std::string>& memory) {
    std::optional<std::string> link = liveLink ? liveLink : target.linkName;
    // Asks the same question as badges(), on the same chosen link, so the link is not shown both
    // as a badge and as text.
    bool badged = DeviceBadge::connection(link).has_value();
    std::optional<std::string> text = target.detail.empty() ? std::nullopt : std::optional(target.detail);
    return subtitle(text, link, memory, !badged);
}

std::optional<std::string> DeviceRowText::setupReason(const DeviceTarget& target) {
    bool physical = target.kind == DeviceKind::iPhone || target.kind == DeviceKind::androidPhone;
    // A phone that is unavailable without being blocked also gives no reason, so callers can treat
    // any result as a setup need.
    if (!physical || !target.availability.isBlocked()) {
        return std::nullopt;
    }
    return target.availability.reason;
}

// The choice rests on the opening words of the reason, so a change to that wording where it is
// produced must be matched here.
std::string DeviceRowText::setupLabel(const std::string& reason) {
    return reason.starts_with("Not on this Wi-Fi") ? "Off network" : "Needs setup";
}

std::string DeviceRowText::status(const std::optional<std::string>& phase, bool reconnecting,
                                  const std::string& detail) {
    // A phase wins over the other two. Just a space starts a new word and just ASCII letters
    // change, so "shutting down" becomes "Shutting Down" and a word after a hyphen stays as it is.
    if (phase) {
        std::string words = *phase;
        bool start = true;
        for (char& c : words) {
            if (start && c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
            start = c == ' ';
        }
        return words;
    }
    return reconnecting ? "Reconnecting" : detail;
}

std::string DeviceRowText::accessibleLabel(const DeviceTarget& target, bool reconnecting,
                                           const std::string& detail, const std::string& profile,
                                           const std::vector<DeviceBadge>& badges) {
    std::string status = detail;
    // A setup need outranks reconnecting, which outranks the detail passed in.
    if (std::optional<std::string> reason = setupReason(target)) {
        status = setupLabel(*reason);
    } else if (reconnecting) {
        status = "Reconnecting";
    }
    std::string label = displayName(target) + ", " + status;
    if (!profile.empty()) {
        label += ", " + profile;
    }
    if (!badges.empty()) {
        std::vector<std::string> helps;
        for (const DeviceBadge& badge : badges) {
            helps.push_back(badge.help);
        }
        label += fmt::format(", {}", fmt::join(helps, ", "));
    }
    return label;
}

int DeviceRowText::trailingWidth(const DeviceTarget& target) {
    if (target.kind == DeviceKind::simulator || target.kind == DeviceKind::emulator) {
        return target.availability.kind == DeviceAvailability::Kind::stopped ? 60 : 30;
    }
    return 12;
}

std::string DeviceRowText::symbol(const DeviceTarget& target) {
    // The form factor decides first, so a tablet simulator shows "ipad". Phone and unknown break
    // out, leaving the choice to the kind below.
    switch (target.formFactor()) {
    case ControlDeviceFormFactor::tablet:
        return "ipad";
    case ControlDeviceFormFactor::watch:
        return "applewatch";
    case ControlDeviceFormFactor::foldablePhone:
        return "rectangle.split.2x1";
    case ControlDeviceFormFactor::television:
        return "tv";
    case ControlDeviceFormFactor::phone:
    case ControlDeviceFormFactor::unknown:
        break;
    }
    switch (target.kind) {
    case DeviceKind::iPhone:
        return "iphone";
    case DeviceKind::simulator:
        return "iphone.gen3";
    case DeviceKind::androidPhone:
        return "smartphone";
    case DeviceKind::emulator:
        return "apps.iphone";
    }
    return "iphone";
}

std::string DeviceRowText::sectionTitle(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::iPhone:
        return "Apple devices";
    case DeviceKind::simulator:
        return "Simulators";
    case DeviceKind::androidPhone:
        return "Android phones";
    case DeviceKind::emulator:
        return "Android emulators";
    }
    // Reached just for a value outside the listed kinds; the switch has no default case.
    return "";
}

bool DeviceRowText::matches(const DeviceTarget& target, std::string_view search) {
    if (search.empty()) {
        return true;
    }
    if (screentext::containsIgnoringCase(target.name, search)) {
        return true;
    }
    // The raw name was tried above, so both "pixel_8" and "pixel 8" find the emulator "Pixel_8".
    // Names of other kinds are not respaced.
    return target.kind == DeviceKind::emulator &&
           screentext::containsIgnoringCase(deviceRowTextDetail::spaced(target.name), search);
}

std::optional<std::string> DeviceRowText::memoryLabel(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    // 1048576 is 1024 × 1024. For example 536870912 bytes give 512 and print "512 MB", while
    // 1610612736 bytes give 1536 and print "1.5 GB".
    double mebibytes = static_cast<double>(*bytes) / 1048576.0;
    if (mebibytes < 1024) {
        return fmt::format("{:.0f} MB", mebibytes);
    }
    return fmt::format("{:.1f} GB", mebibytes / 1024);
}

} // namespace obrisk
