#pragma once

// The ownership receipt "obrisk-emulator-profile.json" the app writes into every AVD it makes: it
// alone says that an AVD is the app's, with which profile, image and (for a tuned one) options.
//
//   AVDProfileStore::record(EmulatorProfile::slim, name, image, folder, plan, std::nullopt);
//   std::optional<AVDProfileStore::Receipt> receipt = AVDProfileStore::receipt(name, avdHome);

#include "DeviceManagement/AVDPathChecks.h"
#include "DeviceManagement/EmulatorHostPlan.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

namespace AVDProfileStore {

inline constexpr std::string_view fileName = "obrisk-emulator-profile.json";

struct Receipt {
    std::string owner = "Obrisk";
    std::int64_t version = 1;
    std::string name;
    std::string image;
    EmulatorProfile profile = EmulatorProfile::standard;
    std::optional<EmulatorHostOptions> hostOptions;

    bool operator==(const Receipt&) const = default;

    std::string encoded() const;
    // Members checked for presence and type, not for validity.
    static Receipt decode(std::string_view bytes);
};

// Applies the plan (if any) to config.ini atomically, reads it back, and writes the receipt
// without overwriting: version 1 without options, 2 with them.
void record(EmulatorProfile profile, const std::string& name, const std::string& image,
            const std::filesystem::path& folder, const std::optional<EmulatorHostPlan>& plan,
            const std::optional<EmulatorHostOptions>& options);

// The AVD's receipt; none when the AVD or its receipt is absent. Refuses an unfinished wipe, an
// invalid receipt, and a Lean or Headless one whose config.ini no longer names its image.
std::optional<Receipt> receipt(std::string_view name, const std::filesystem::path& home);

} // namespace AVDProfileStore

} // namespace obrisk
