// The project side of the build model: the person's folders, their scan, the project opened for the
// shown device, and launching or building it from its row.

#include "App/Panels/Build/BuildToolModel.h"

#include "App/Shared/ToolError.h"
#include "DeviceManagement/AppsService.h"
#include "Runtime/Offload.h"

#include <algorithm>

namespace obrisk {

std::vector<ScannedProject> BuildToolModel::visible(const std::optional<ManagedPlatform>& platform) const {
    return workspace_.ordered(scanned(), platform ? std::optional<BuildPlatform>(buildPlatform(*platform))
                                                  : std::nullopt);
}

boost::asio::awaitable<void> BuildToolModel::addFolders() {
    auto keep = shared_from_this();
    if (!parts_.picker) {
        co_return;
    }
    const std::vector<std::filesystem::path> chosen = co_await parts_.picker->chooseFolders(
        "Add", "Choose folders to search for Xcode, Gradle, React Native, Expo and Flutter projects.");
    bool added = false;
    for (const std::filesystem::path& folder : chosen) {
        if (workspace_.add(folder)) {
            added = true;
            changed();
        }
    }
    if (added) {
        save();
        co_await rescan();
    }
}

boost::asio::awaitable<void> BuildToolModel::restore() {
    auto keep = shared_from_this();
    if (history_.empty()) {
        std::function<std::vector<BuildRecord>()> read = [records = parts_.records] {
            return records->all();
        };
        history_ = co_await offload(std::move(read), "build.history");
        changed();
    }
    if (restored_) {
        co_return;
    }
    restored_ = true;
    workspace_ = BuildWorkspace::restore(settings_, workspace_);
    changed();
    co_await rescan();
}

boost::asio::awaitable<void> BuildToolModel::rescan() {
    auto keep = shared_from_this();
    const std::uint64_t generation = scans_.begin();
    changed();
    std::vector<std::filesystem::path> folders(workspace_.folders.begin(), workspace_.folders.end());
    std::function<BuildScans::Found()> scan = [folders] { return BuildScans::run(folders); };
    BuildScans::Found found = co_await offload(std::move(scan), "build.scan");
    // Only the newest scan's results are kept, and only for folders still chosen.
    scans_.finish(generation, std::move(found), workspace_);
    changed();
}

void BuildToolModel::removeFolder(const std::string& path) {
    workspace_.remove(path);
    save();
    scans_.keepWithin(workspace_);
    if (active_ && std::find(scanned().begin(), scanned().end(), *active_) == scanned().end()) {
        active_.reset();
    }
    changed();
}

boost::asio::awaitable<void> BuildToolModel::activate(ScannedProject project, ManagedPlatform platform) {
    auto keep = shared_from_this();
    if (phase_ || isDetecting_) {
        co_return;
    }
    const BuildPlatform target = buildPlatform(platform);
    if (active_ == project && activePlatform_ == target && !projects_.empty()) {
        co_return;
    }
    active_ = project;
    activePlatform_ = target;
    isDetecting_ = true;
    result_.reset();
    changed();
    std::filesystem::path folder = project.folder;
    if (project.kind == ScannedProject::Kind::reactNative || project.kind == ScannedProject::Kind::expo ||
        project.kind == ScannedProject::Kind::flutter) {
        const std::filesystem::path native =
            project.folder / (target == BuildPlatform::apple ? "ios" : "android");
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(native, error))) {
            folder = native;
        }
    }
    co_await open(folder, target);
    auto remembered = workspace_.selections.find(BuildWorkspace::key(project, target));
    if (const BuildProject* current = this->project();
        remembered != workspace_.selections.end() && current &&
        std::find(current->selections.begin(), current->selections.end(), remembered->second) !=
            current->selections.end()) {
        selection_ = remembered->second;
    }
    isDetecting_ = false;
    changed();
}

std::optional<std::string> BuildToolModel::appID(const ScannedProject& project,
                                                 BuildPlatform platform) const {
    const std::string key = BuildWorkspace::key(project, platform);
    if (auto learned = workspace_.appIDs.find(key); learned != workspace_.appIDs.end()) {
        return learned->second;
    }
    if (auto guessed = guessedIDs().find(key); guessed != guessedIDs().end()) {
        return guessed->second;
    }
    return std::nullopt;
}

boost::asio::awaitable<void> BuildToolModel::launch(ScannedProject project, ManagedPlatform platform) {
    auto keep = shared_from_this();
    if (phase_ || launchingID_) {
        co_return;
    }
    const std::optional<std::string> identifier = appID(project, buildPlatform(platform));
    if (!identifier) {
        error_ = "Build once so Obrisk learns this app's id.";
        changed();
        co_return;
    }
    if (!holdsLease || !holdsLease(platform)) {
        error_ = disconnectedText;
        changed();
        co_return;
    }
    launchingID_ = project.folder.string();
    error_.reset();
    result_.reset();
    changed();
    std::exception_ptr failed;
    try {
        AppsService apps(parts_.runner, parts_.tools);
        co_await apps.launch(*identifier, platform);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        error_ = ToolError::describe(failed);
    } else {
        workspace_.used(project, clock_.wallNow());
        save();
        result_ = "Launched " + *identifier;
    }
    launchingID_.reset();
    changed();
}

boost::asio::awaitable<void> BuildToolModel::buildAndRun(ScannedProject project, ManagedPlatform platform,
                                                         std::optional<std::string> device) {
    auto keep = shared_from_this();
    if (phase_) {
        co_return;
    }
    co_await activate(project, platform);
    const BuildProject* current = this->project();
    if (active_ != project || !current) {
        co_return;
    }
    if (current->unavailableReason) {
        error_ = *current->unavailableReason;
        changed();
        co_return;
    }
    run(std::move(platform), std::move(device));
}

} // namespace obrisk
