#pragma once

// What the person's build setup leaves behind between runs: the folders chosen for scanning, when
// each project was last used, and per project and platform the app identifier its last build
// taught and the scheme or module last chosen. Kept in the app's settings as JSON text.
//
//   BuildWorkspace workspace = BuildWorkspace::restore(settings);   // moves the old "buildFolder" in
//   if (workspace.add("/src/Shop")) workspace.save(settings);
//   auto rows = workspace.ordered(scanned, BuildPlatform::android);   // recently used first
//
// Keys of appIDs and selections: the project folder's path, "|", "apple" or "android".

#include "DeviceManagement/ScannedProject.h"
#include "Runtime/JSONValue.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class Settings;

struct BuildWorkspace {
    using Date = std::chrono::system_clock::time_point;

    // The settings key of the workspace, and the single folder that earlier versions stored.
    static constexpr std::string_view settingsKey = "buildWorkspace";
    static constexpr std::string_view legacyFolderKey = "buildFolder";

    std::vector<std::string> folders; // standardised paths, in the order added
    std::map<std::string, Date> lastUsed; // by project folder path
    std::map<std::string, std::string> appIDs; // by project key
    std::map<std::string, std::string> selections; // by project key

    bool operator==(const BuildWorkspace&) const = default;

    static std::string key(const ScannedProject& project, BuildPlatform platform);

    // Adds the folder's standard path; false when it is there already.
    bool add(const std::filesystem::path& folder);
    // Forgets the folder; what was learned about its projects stays.
    void remove(std::string_view path);
    void used(const ScannedProject& project, Date at);

    // The projects for `platform` (all for none), one per folder, recently used first, then by
    // name as a file browser orders names.
    std::vector<ScannedProject> ordered(const std::vector<ScannedProject>& projects,
                                        std::optional<BuildPlatform> platform) const;

    // The projects lying in one of the folders (the folder itself or below it), in their order.
    std::vector<ScannedProject> within(std::vector<ScannedProject> projects) const;
    // Whether `path` is one of the folders or lies below one, after links and ".." are resolved on
    // both sides (a link inside a folder that leads out of it does not count as inside).
    bool holds(const std::filesystem::path& path) const;

    // Dates are numbers of seconds since 2001-01-01 00:00:00 UTC. fromJSON throws JSONDecodeError
    // when a member is missing or of another type.
    JSONValue toJSON() const;
    static BuildWorkspace fromJSON(const JSONValue& value);

    // The stored workspace, else `current` (also when what is stored does not decode); a folder
    // stored under the older key is added once, that key removed and the result saved.
    static BuildWorkspace restore(Settings& settings, BuildWorkspace current = {});
    // The stored workspace with a folder under the older key added, changing nothing stored (for
    // readers on other threads); empty when nothing readable is stored.
    static BuildWorkspace read(const Settings& settings);
    // Returns false when the settings could not keep it durably.
    bool save(Settings& settings) const;
};

} // namespace obrisk
