// The project side of the build model: the commands on the person's folders, opening a scanned
// project for the shown device, and launching or building it from its row.

#include "App/Panels/Build/BuildToolModel.h"

#include "App/Shared/ToolError.h"
#include "DeviceManagement/AppsService.h"

#include <algorithm>

namespace obrisk {

boost::asio::awaitable<void> BuildToolModel::addFolders() {
    auto keep = shared_from_this();
    if (!parts_.picker) {
        co_return;
    }
    const std::vector<std::filesystem::path> chosen = co_await parts_.picker->chooseFolders(
        "Add", "Choose folders to search for Xcode, Gradle, React Native, Expo and Flutter projects.");
    if (folders_.add(chosen)) {
        co_await rescan();
    }
}

boost::asio::awaitable<void> BuildToolModel::restore() {
    auto keep = shared_from_this();
    co_await records_.restore();
    if (folders_.restore()) {
        co_await rescan();
    }
}

boost::asio::awaitable<void> BuildToolModel::rescan() {
    auto keep = shared_from_this();
    co_await folders_.rescan();
}

void BuildToolModel::removeFolder(const std::string& path) {
    folders_.remove(path);
    const std::vector<ScannedProject>& scanned = folders_.scanned();
    if (active_ && std::find(scanned.begin(), scanned.end(), *active_) == scanned.end()) {
        active_.reset();
    }
    changed();
}

boost::asio::awaitable<void> BuildToolModel::activate(ScannedProject project, ManagedPlatform platform) {
    auto keep = shared_from_this();
    if (progress_.phase() || isDetecting_) {
        co_return;
    }
    const BuildPlatform target = buildPlatform(platform);
    if (active_ == project && activePlatform_ == target && !projects_.empty()) {
        co_return;
    }
    active_ = project;
    activePlatform_ = target;
    isDetecting_ = true;
    status_.result.reset();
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
    const auto& selections = folders_.workspace().selections;
    auto remembered = selections.find(BuildWorkspace::key(project, target));
    if (const BuildProject* current = this->project();
        remembered != selections.end() && current &&
        std::find(current->selections.begin(), current->selections.end(), remembered->second) !=
            current->selections.end()) {
        selection_ = remembered->second;
    }
    isDetecting_ = false;
    changed();
}

boost::asio::awaitable<void> BuildToolModel::launch(ScannedProject project, ManagedPlatform platform) {
    auto keep = shared_from_this();
    if (progress_.phase() || launchingID_) {
        co_return;
    }
    const std::optional<std::string> identifier = folders_.appID(project, buildPlatform(platform));
    if (!identifier) {
        status_.error = "Build once so Obrisk learns this app's id.";
        changed();
        co_return;
    }
    if (!holdsLease || !holdsLease(platform)) {
        status_.error = disconnectedText;
        changed();
        co_return;
    }
    launchingID_ = project.folder.string();
    status_.error.reset();
    status_.result.reset();
    changed();
    std::exception_ptr failed;
    try {
        AppsService apps(parts_.runner, parts_.tools);
        co_await apps.launch(*identifier, platform);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        status_.error = ToolError::describe(failed);
    } else {
        folders_.used(project, clock_.wallNow());
        status_.result = "Launched " + *identifier;
    }
    launchingID_.reset();
    changed();
}

boost::asio::awaitable<void> BuildToolModel::buildAndRun(ScannedProject project, ManagedPlatform platform,
                                                         std::optional<std::string> device) {
    auto keep = shared_from_this();
    if (progress_.phase()) {
        co_return;
    }
    co_await activate(project, platform);
    const BuildProject* current = this->project();
    if (active_ != project || !current) {
        co_return;
    }
    if (current->unavailableReason) {
        status_.error = *current->unavailableReason;
        changed();
        co_return;
    }
    run(std::move(platform), std::move(device));
}

} // namespace obrisk
