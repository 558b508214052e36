/*
 * Keeps the stored workspace and the scan results in step with the folders chosen. Workspace
 * changes are made in memory first and then written through save(). A scan works on a copy of the
 * folder list off the main thread and is matched against the live workspace when it comes back.
 * Lookups put what builds taught before what the scan guessed.
 */
#include "App/Panels/Build/BuildFolders.h"

#include "Runtime/Offload.h"

namespace obrisk {

// restored_ is set before the callback runs, so a call made from inside it returns false and can't
// replace the workspace a second time.
bool BuildFolders::restore() {
    if (restored_) {
        return false;
    }
    restored_ = true;
    workspace_ = BuildWorkspace::restore(settings_, workspace_);
    changed_();
    return true;
}

// Of three folders with one already known, changed_ runs twice, the settings are written once and
// the result is true.
bool BuildFolders::add(const std::vector<std::filesystem::path>& chosen) {
    bool added = false;
    for (const std::filesystem::path& folder : chosen) {
        if (workspace_.add(folder)) {
            added = true;
            changed_();
        }
    }
    if (added) {
        save();
    }
    return added;
}

void BuildFolders::remove(const std::string& path) {
    workspace_.remove(path);
    save();
    scans_.keepWithin(workspace_);
}

boost::asio::awaitable<void> BuildFolders::rescan() {
    // begin() gives the number that finish() takes back, which tells this scan from one started
    // during the wait.
    const std::uint64_t generation = scans_.begin();
    changed_();
    std::vector<std::filesystem::path> folders(workspace_.folders.begin(), workspace_.folders.end());
    std::function<BuildScans::Found()> scan = [folders] { return BuildScans::run(folders); };
    BuildScans::Found found = co_await offload(std::move(scan), "build.scan");
    // Only the newest scan's results are kept, and only for folders still chosen.
    scans_.finish(generation, std::move(found), workspace_);
    changed_();
}

void BuildFolders::used(const ScannedProject& project, BuildWorkspace::Date at) {
    workspace_.used(project, at);
    save();
}

// An empty selection leaves the earlier one stored; with no key nothing is saved or reported.
void BuildFolders::remember(const std::string& identifier, const std::string& selection,
                            const std::optional<std::string>& key) {
    if (!key) {
        return;
    }
    workspace_.appIDs[*key] = identifier;
    if (!selection.empty()) {
        workspace_.selections[*key] = selection;
    }
    save();
    changed_();
}

std::vector<ScannedProject> BuildFolders::visible(const std::optional<ManagedPlatform>& platform) const {
    return workspace_.ordered(scanned(), platform ? std::optional<BuildPlatform>(buildPlatform(*platform))
                                                  : std::nullopt);
}

std::optional<std::string> BuildFolders::appID(const ScannedProject& project, BuildPlatform platform) const {
    const std::string key = BuildWorkspace::key(project, platform);
    if (auto learned = workspace_.appIDs.find(key); learned != workspace_.appIDs.end()) {
        return learned->second;
    }
    if (auto guessed = guessedIDs().find(key); guessed != guessedIDs().end()) {
        return guessed->second;
    }
    return std::nullopt;
}

void BuildFolders::save() {
    workspace_.save(settings_);
}

} // namespace obrisk
