#include "DeviceManagement/BuildScans.h"

#include "DeviceManagement/BuildAppIdentifier.h"
#include "DeviceManagement/BuildFolderScanner.h"

namespace obrisk {

BuildScans::Found BuildScans::run(const std::vector<std::filesystem::path>& folders) {
    Found found;
    for (const auto& folder : folders) {
        auto projects = BuildFolderScanner::scan(folder, maxDepth, limit);
        found.projects.insert(found.projects.end(), projects.begin(), projects.end());
    }
    for (const ScannedProject& project : found.projects) {
        for (BuildPlatform platform : project.platforms) {
            const std::string key = BuildWorkspace::key(project, platform);
            if (auto identifier = BuildAppIdentifier::guess(project, platform)) {
                found.guessedIDs.insert_or_assign(key, std::move(*identifier));
            } else {
                found.guessedIDs.erase(key);
            }
        }
    }
    return found;
}

std::uint64_t BuildScans::begin() {
    return ++newest_;
}

bool BuildScans::finish(std::uint64_t generation, Found found, const BuildWorkspace& workspace) {
    if (generation != newest_ || generation <= finished_) {
        return false;
    }
    finished_ = generation;
    scanned_ = workspace.within(std::move(found.projects));
    guessedIDs_ = std::move(found.guessedIDs);
    return true;
}

void BuildScans::keepWithin(const BuildWorkspace& workspace) {
    scanned_ = workspace.within(std::move(scanned_));
}

} // namespace obrisk
