#pragma once

// The person's project folders and what was learned about their projects: the workspace kept in
// the settings (the folders, when each project was last used, the app identifier and the scheme or
// module per project and platform) and the scan of the folders, with the identifiers it guessed.
//
//   BuildFolders folders(settings, [&] { changed(); });
//   if (folders.restore()) co_await folders.rescan();        // the stored folders, once
//   auto rows = folders.visible(platform);                   // recently used first
//
// Main thread only; the scan runs off it. Every change the panel shows is reported to `changed`.

#include "DeviceManagement/BuildScans.h"
#include "DeviceManagement/BuildWorkspace.h"
#include "DeviceManagement/ManagedPlatform.h"
#include "DeviceManagement/ScannedProject.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class Settings;

class BuildFolders {
public:
    BuildFolders(Settings& settings, std::function<void()> changed)
        : settings_(settings), changed_(std::move(changed)) { }
    BuildFolders(const BuildFolders&) = delete;
    BuildFolders& operator=(const BuildFolders&) = delete;

    // Once: the stored workspace (and the older single folder); false when it was read already.
    bool restore();
    // Adds the folders not chosen yet and keeps the workspace; whether one was new.
    bool add(const std::vector<std::filesystem::path>& chosen);
    // Forgets the folder and the scanned projects that lay in it.
    void remove(const std::string& path);
    // Scans every folder again; only the newest scan's results are kept.
    boost::asio::awaitable<void> rescan();

    // Stamps the project as used at `at` and keeps the workspace.
    void used(const ScannedProject& project, BuildWorkspace::Date at);
    // What a finished build taught under the project's key (none: nothing kept).
    void remember(const std::string& identifier, const std::string& selection,
                  const std::optional<std::string>& key);

    // The scanned projects for the platform (all for none), recently used first.
    std::vector<ScannedProject> visible(const std::optional<ManagedPlatform>& platform) const;
    // The identifier a finished build taught, else the one guessed from the project's files.
    std::optional<std::string> appID(const ScannedProject& project, BuildPlatform platform) const;
    const BuildWorkspace& workspace() const noexcept { return workspace_; }
    const std::vector<ScannedProject>& scanned() const noexcept { return scans_.scanned(); }
    const std::map<std::string, std::string>& guessedIDs() const noexcept { return scans_.guessedIDs(); }
    bool isScanning() const noexcept { return scans_.scanning(); }

private:
    void save();

    Settings& settings_;
    const std::function<void()> changed_;
    BuildWorkspace workspace_;
    BuildScans scans_;
    bool restored_ = false;
};

} // namespace obrisk
