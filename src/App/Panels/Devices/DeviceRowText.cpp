#include "App/Panels/Devices/DeviceRowText.h"

#include "DeviceControl/Screen/ScreenText.h"

#include <fmt/format.h>

#include <algorithm>

namespace obrisk {

namespace deviceRowTextDetail {

std::vector<std::string> pieces(const std::string& text, std::string_view separator) {
    std::vector<std::string> found;
    std::size_t start = 0;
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
    return target.kind == DeviceKind::emulator ? deviceRowTextDetail::spaced(target.name) : target.name;
}

std::vector<DeviceBadge> DeviceRowText::badges(const DeviceTarget& target) {
    std::vector<DeviceBadge> shown;
    if (auto connection = DeviceBadge::connection(target.linkName)) {
        shown.push_back(*connection);
    }
    if (target.kind == DeviceKind::iPhone && target.deviceDeveloperMode == false) {
        shown.push_back(DeviceBadge::viewOnly());
    }
    return shown;
}

std::string DeviceRowText::detail(const DeviceTarget& target, const std::optional<std::string>& memory) {
    bool badged = DeviceBadge::connection(target.linkName).has_value();
    std::optional<std::string> text = target.detail.empty() ? std::nullopt : std::optional(target.detail);
    return subtitle(text, target.linkName, memory, !badged);
}

bool DeviceRowText::matches(const DeviceTarget& target, std::string_view search) {
    if (search.empty()) {
        return true;
    }
    if (screentext::containsIgnoringCase(target.name, search)) {
        return true;
    }
    return target.kind == DeviceKind::emulator &&
           screentext::containsIgnoringCase(deviceRowTextDetail::spaced(target.name), search);
}

std::optional<std::string> DeviceRowText::memoryLabel(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    double mebibytes = static_cast<double>(*bytes) / 1048576.0;
    if (mebibytes < 1024) {
        return fmt::format("{:.0f} MB", mebibytes);
    }
    return fmt::format("{:.1f} GB", mebibytes / 1024);
}

} // namespace obrisk
