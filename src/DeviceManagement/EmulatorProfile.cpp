#include "DeviceManagement/EmulatorProfile.h"

#include "DeviceManagement/DeviceManagementError.h"

#include <algorithm>

namespace obrisk {

namespace {

constexpr std::array<std::string_view, 3> rawNames{"standard", "slim", "headless"};
constexpr std::array<std::string_view, 3> displayNames{"Standard", "Lean", "Headless"};

std::vector<std::string_view> primaryTags(EmulatorProfile profile) {
    if (profile == EmulatorProfile::headless) {
        return {"aosp_atd", "google_atd"};
    }
    return {"default", "google_apis"};
}

bool furtherTag(EmulatorProfile profile, std::string_view tag) {
    return profile == EmulatorProfile::slim &&
           (tag == "google_apis_playstore" || tag == "google_apis_ps16k" ||
            tag == "google_apis_playstore_ps16k");
}

std::string_view fallbackTag(EmulatorProfile profile) {
    return profile == EmulatorProfile::headless ? "aosp_atd" : "default";
}

std::string fallbackImage(EmulatorProfile profile) {
    return "system-images;android-37.0;" + std::string(fallbackTag(profile)) + ";arm64-v8a";
}

std::vector<std::string_view> parts(std::string_view image) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t end = image.find(';', start);
        pieces.push_back(
            image.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

bool hasPrimaryTag(EmulatorProfile profile, std::string_view image) {
    auto pieces = parts(image);
    auto tags = primaryTags(profile);
    return pieces.size() == 4 && std::find(tags.begin(), tags.end(), pieces[2]) != tags.end();
}

} // namespace

std::string_view rawValue(EmulatorProfile profile) noexcept {
    return rawNames[static_cast<std::size_t>(profile)];
}

std::optional<EmulatorProfile> emulatorProfile(std::string_view raw) noexcept {
    for (EmulatorProfile profile : allEmulatorProfiles) {
        if (rawValue(profile) == raw) {
            return profile;
        }
    }
    return std::nullopt;
}

std::string_view displayName(EmulatorProfile profile) noexcept {
    return displayNames[static_cast<std::size_t>(profile)];
}

bool isManaged(EmulatorProfile profile) noexcept {
    return profile != EmulatorProfile::standard;
}

bool supportsImage(EmulatorProfile profile, std::string_view image) {
    try {
        FleetParsing::checkedImage(image);
    } catch (const DeviceManagementError&) {
        return false;
    }
    auto pieces = parts(image);
    if (pieces.size() != 4 || !pieces[1].starts_with("android-") || pieces[3] != "arm64-v8a") {
        return false;
    }
    return hasPrimaryTag(profile, image) || furtherTag(profile, pieces[2]);
}

std::vector<AndroidImageChoice> compatibleImages(EmulatorProfile profile,
                                                 const std::vector<AndroidImageChoice>& images) {
    std::vector<AndroidImageChoice> kept;
    std::copy_if(images.begin(), images.end(), std::back_inserter(kept),
                 [&](const AndroidImageChoice& image) { return supportsImage(profile, image.id); });
    return kept;
}

std::string selectedImage(EmulatorProfile profile, const std::vector<AndroidImageChoice>& images,
                          const std::optional<std::string>& requested) {
    auto compatible = compatibleImages(profile, images);
    if (requested) {
        bool installed = std::any_of(compatible.begin(), compatible.end(),
                                     [&](const AndroidImageChoice& image) { return image.id == *requested; });
        if (!installed) {
            throw DeviceManagementError::invalidInput("Choose an installed system image compatible with " +
                                                      std::string(displayName(profile)) + ".");
        }
        return *requested;
    }
    std::vector<std::string> preferred;
    for (const AndroidImageChoice& image : compatible) {
        if (hasPrimaryTag(profile, image.id)) {
            preferred.push_back(image.id);
        }
    }
    std::string fallback = fallbackImage(profile);
    if (std::find(preferred.begin(), preferred.end(), fallback) != preferred.end()) {
        return fallback;
    }
    if (preferred.empty()) {
        throw DeviceManagementError::unsupported(
            std::string(displayName(profile)) + " requires an installed " +
            std::string(fallbackTag(profile)) + " image. Install it with sdkmanager \"" + fallback + "\".");
    }
    std::stable_sort(preferred.begin(), preferred.end(), [](const std::string& a, const std::string& b) {
        return FleetParsing::compareNumericAware(a, b) > 0;
    });
    return preferred.front();
}

} // namespace obrisk
