#include "DeviceManagement/AndroidRelease.h"

#include <array>
#include <string_view>

namespace obrisk::AndroidRelease {

namespace {

// From API 21 (Android 5.0) upwards, one row per level.
constexpr int firstLevel = 21;
constexpr std::array<std::string_view, 16> releases{"5.0", "5.1", "6.0", "7.0", "7.1", "8.0", "8.1", "9",
                                                    "10",  "11",  "12",  "12L", "13",  "14",  "15",  "16"};

} // namespace

std::optional<std::string> name(int apiLevel) {
    if (apiLevel < firstLevel || apiLevel >= firstLevel + static_cast<int>(releases.size())) {
        return std::nullopt;
    }
    return std::string(releases[static_cast<std::size_t>(apiLevel - firstLevel)]);
}

} // namespace obrisk::AndroidRelease
