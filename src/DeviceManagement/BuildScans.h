#pragma once

// The scanned projects of the build workspace, and the rule for scans that overlap: each scan
// takes a generation when it starts, and only the newest one's results are kept; an older scan
// that ends later changes nothing, and scanning() stays true until the newest has ended.
//
//   std::uint64_t generation = scans.begin();
//   auto found = BuildScans::run(folders);                      // blocking: off the main thread
//   scans.finish(generation, std::move(found), workspace);      // on the main thread
//
// Results are kept only for projects that still lie in the workspace's folders, so a folder
// removed while a scan ran does not come back with its projects.

#include "DeviceManagement/BuildWorkspace.h"
#include "DeviceManagement/ScannedProject.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace obrisk {

class BuildScans {
public:
    // How deep and how many projects each folder of the workspace is scanned for.
    static constexpr int maxDepth = 4;
    static constexpr int limit = 300;

    struct Found {
        std::vector<ScannedProject> projects; // folder by folder, in discovery order
        std::map<std::string, std::string> guessedIDs; // by project key
    };

    // Scans each folder in order and guesses every found project's identifier per platform.
    static Found run(const std::vector<std::filesystem::path>& folders);

    std::uint64_t begin();
    // Keeps `found` when `generation` is the newest scan begun; returns whether it was.
    bool finish(std::uint64_t generation, Found found, const BuildWorkspace& workspace);
    // Drops the projects outside the workspace's folders (a folder was removed).
    void keepWithin(const BuildWorkspace& workspace);

    bool scanning() const noexcept { return finished_ < newest_; }
    const std::vector<ScannedProject>& scanned() const noexcept { return scanned_; }
    const std::map<std::string, std::string>& guessedIDs() const noexcept { return guessedIDs_; }

private:
    std::uint64_t newest_ = 0;
    std::uint64_t finished_ = 0;
    std::vector<ScannedProject> scanned_;
    std::map<std::string, std::string> guessedIDs_;
};

} // namespace obrisk
