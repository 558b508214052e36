#pragma once

// The three kinds of Android virtual device the app makes: standard, and the Lean ("slim") and
// Headless ones it owns and tunes. A profile decides which installed system images suit it and
// which one is taken when nobody names one.
//
//   auto id = selectedImage(EmulatorProfile::slim, FleetParsing::images(sdk), std::nullopt);
//   // throws unsupported: Lean requires an installed default image. Install it with sdkmanager "...".

#include "DeviceManagement/FleetParsing.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

enum class EmulatorProfile { standard, slim, headless };

inline constexpr std::array<EmulatorProfile, 3> allEmulatorProfiles{
    EmulatorProfile::standard, EmulatorProfile::slim, EmulatorProfile::headless};

std::string_view rawValue(EmulatorProfile profile) noexcept;
std::optional<EmulatorProfile> emulatorProfile(std::string_view raw) noexcept;
std::string_view displayName(EmulatorProfile profile) noexcept;
// Lean and Headless: the emulators the app owns and tunes.
bool isManaged(EmulatorProfile profile) noexcept;

// "system-images;android-<n>;<tag>;arm64-v8a" with a tag the profile accepts.
bool supportsImage(EmulatorProfile profile, std::string_view image);
std::vector<AndroidImageChoice> compatibleImages(EmulatorProfile profile,
                                                 const std::vector<AndroidImageChoice>& images);
// The requested image when it is installed and suits the profile; without a request the
// profile's fallback image when installed, else the newest one of a primary tag.
std::string selectedImage(EmulatorProfile profile, const std::vector<AndroidImageChoice>& images,
                          const std::optional<std::string>& requested);

} // namespace obrisk
