#pragma once

// The welcome card's words: the title, its badge and the hint, which asks for a device while
// there is none to choose. Light header.

#include <string_view>

namespace obrisk::WelcomeCopy {

inline constexpr std::string_view title = "Obrisk Devices";
inline constexpr std::string_view badge = "Alpha";
inline constexpr std::string_view badgeLabel = "Alpha release";

inline std::string_view hint(bool hasDevices) {
    return hasDevices ? "Choose a device to open it on this computer."
                      : "Plug in an iPhone, iPad or Android phone, or pair one over Wi-Fi.";
}

} // namespace obrisk::WelcomeCopy
