#pragma once

// A project the folder scanner found, and the two platforms projects are built for.
//
//   ScannedProject shop{"/src/Shop", "Shop", ScannedProject::Kind::reactNative,
//                       {BuildPlatform::apple, BuildPlatform::android}};
//   BuildPlatform platform = buildPlatform(ManagedPlatform::iPhone(udid));   // apple

#include "DeviceManagement/ManagedPlatform.h"
#include "Runtime/JSONValue.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace obrisk {

enum class BuildPlatform { apple, android };

std::string_view rawValue(BuildPlatform platform) noexcept;
std::optional<BuildPlatform> buildPlatformNamed(std::string_view raw) noexcept;
// Simulators and iPhones build for apple, Android devices for android.
BuildPlatform buildPlatform(const ManagedPlatform& platform) noexcept;

struct ScannedProject {
    enum class Kind { xcode, gradle, reactNative, expo, flutter };

    std::filesystem::path folder;
    std::string name;
    Kind kind = Kind::xcode;
    std::set<BuildPlatform> platforms;

    // For lists: the folder's path.
    std::string id() const { return folder.string(); }

    bool operator==(const ScannedProject&) const = default;

    JSONValue toJSON() const;
    // Throws JSONDecodeError on a missing member or one of the wrong type.
    static ScannedProject fromJSON(const JSONValue& value);
};

std::string_view rawValue(ScannedProject::Kind kind) noexcept;
std::optional<ScannedProject::Kind> scannedProjectKind(std::string_view raw) noexcept;

} // namespace obrisk
