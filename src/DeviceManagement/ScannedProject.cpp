#include "DeviceManagement/ScannedProject.h"

#include "Runtime/JSONCoding.h"

#include "DeviceManagement/CaseNames.h"

#include <array>
#include <cstddef>

namespace obrisk {

namespace scannedProjectDetail {

constexpr std::array<std::string_view, 2> platformNames{"apple", "android"};
constexpr std::array<std::string_view, 5> kindNames{"xcode", "gradle", "reactNative", "expo", "flutter"};

} // namespace scannedProjectDetail

std::string_view rawValue(BuildPlatform platform) noexcept {
    return scannedProjectDetail::platformNames[static_cast<std::size_t>(platform)];
}

std::optional<BuildPlatform> buildPlatformNamed(std::string_view raw) noexcept {
    return caseNamed<BuildPlatform>(scannedProjectDetail::platformNames, raw);
}

BuildPlatform buildPlatform(const ManagedPlatform& platform) noexcept {
    return platform.kind() == ManagedPlatform::Kind::android ? BuildPlatform::android : BuildPlatform::apple;
}

std::string_view rawValue(ScannedProject::Kind kind) noexcept {
    return scannedProjectDetail::kindNames[static_cast<std::size_t>(kind)];
}

std::optional<ScannedProject::Kind> scannedProjectKind(std::string_view raw) noexcept {
    return caseNamed<ScannedProject::Kind>(scannedProjectDetail::kindNames, raw);
}

JSONValue ScannedProject::toJSON() const {
    JSONArray names;
    for (BuildPlatform platform : platforms) {
        names.push_back(JSONValue(rawValue(platform)));
    }
    return JSONValue::object({{"folder", JSONValue(folder.string())},
                              {"name", JSONValue(name)},
                              {"kind", JSONValue(rawValue(kind))},
                              {"platforms", JSONValue(std::move(names))}});
}

ScannedProject ScannedProject::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    ScannedProject project;
    project.folder = reader.string("folder");
    project.name = reader.string("name");
    auto kind = scannedProjectKind(reader.string("kind"));
    if (!kind) {
        throw JSONDecodeError("kind: not a project kind");
    }
    project.kind = *kind;
    const JSONArray* names = reader.required("platforms").asArray();
    if (!names) {
        throw JSONDecodeError("platforms: not an array");
    }
    for (const JSONValue& name : *names) {
        auto platform = name.asString() ? buildPlatformNamed(*name.asString()) : std::nullopt;
        if (!platform) {
            throw JSONDecodeError("platforms: not a platform");
        }
        project.platforms.insert(*platform);
    }
    return project;
}

} // namespace obrisk
