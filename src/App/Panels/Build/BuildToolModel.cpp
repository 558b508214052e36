/*
 * Ties project detection, the folders, the records and the running build into one model that
 * reports changes through a revision counter. open() fills the project list and picks the first
 * selection; run() checks project, phase and lease, starts the build and hands it to progress_.
 * What the run teaches comes back through folders_ and records_, which currentInsight() reads for
 * the project now selected.
 */
#include "App/Panels/Build/BuildToolModel.h"

#include "App/Shared/ToolError.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

// The initializers read parts_ because parts has been moved from; with no clock given, the live
// one is used. progress_ works on the same status_ that open() and run() write, so the newest
// message replaces the one before it wherever it came from.
BuildToolModel::BuildToolModel(MainExecutor& main, Settings& settings, Parts parts)
    : main_(main), parts_(std::move(parts)), clock_(parts_.clock ? *parts_.clock : Clock::live()),
      service_(parts_.runner, parts_.tools), folders_(settings, [this] { changed(); }),
      records_(parts_.records, [this] { changed(); }),
      progress_(main, clock_, status_, folders_, records_, [this] { changed(); }) {
    main.checkMainThread();
}

BuildToolModel::~BuildToolModel() = default;

void BuildToolModel::changed() {
    // Counting up gives each report a value unlike the last, whatever it was that changed.
    revision.set(revision.get() + 1);
}

// The pointer leads into projects_ and holds until open() replaces or clears the list.
const BuildProject* BuildToolModel::project() const {
    if (projectIndex_ < 0 || static_cast<std::size_t>(projectIndex_) >= projects_.size()) {
        return nullptr;
    }
    return &projects_[static_cast<std::size_t>(projectIndex_)];
}

// A path ending in Shop.xcodeproj gives Shop. Runs are recorded and looked up under this name, so
// changing it here would part a project from its history.
std::string BuildToolModel::projectName(const BuildProject& project) {
    return project.url.stem().string();
}

void BuildToolModel::run(ManagedPlatform platform, std::optional<std::string> device) {
    const BuildProject* selected = project();
    // begin() sets the phase before run() returns, so a second call during a run does nothing.
    if (!selected || progress_.phase()) {
        return;
    }
    // With no holdsLease callback set, the lease counts as not held.
    if (!holdsLease || !holdsLease(platform)) {
        status_.error = disconnectedText;
        changed();
        return;
    }
    progress_.begin(device);
    const bool gradle = selected->kind == BuildProject::Kind::gradle;
    // Copied for the installed callback, because platform is moved into startRun().
    const ManagedPlatform installsOn = platform;
    BuildRun started = service_.startRun(
        main_.executor(), *selected, gradle ? std::nullopt : std::optional<std::string>(selection_),
        gradle ? std::optional<std::string>(selection_) : std::nullopt, std::move(platform), true);
    BuildProgress::Recorded recorded{
        projectName(*selected), selection_, markUsed(), gradle, device, [this, installsOn] {
            if (installed) {
                installed(installsOn);
            }
        }};
    // The shared pointer keeps this model alive while the run is followed, which the raw this in
    // the callback above relies on.
    progress_.follow(std::move(started), std::move(recorded), shared_from_this());
    changed();
}

void BuildToolModel::cancel() {
    progress_.cancel();
}

boost::asio::awaitable<bool> BuildToolModel::finish(std::string id, Clock::Duration patience,
                                                    OneShot<> quitting) {
    // Holds the model across the wait, even if its other owners let go of it.
    auto keep = shared_from_this();
    co_return co_await progress_.finish(std::move(id), patience, std::move(quitting));
}

boost::asio::awaitable<void> BuildToolModel::open(std::filesystem::path folder,
                                                  std::optional<BuildPlatform> keeping) {
    auto keep = shared_from_this();
    folder_ = folder;
    changed();
    try {
        std::vector<BuildProject> found = co_await service_.detect(folder);
        std::vector<BuildProject> kept;
        for (BuildProject& candidate : found) {
            const bool gradle = candidate.kind == BuildProject::Kind::gradle;
            // Android keeps the Gradle projects, another platform those that are not Gradle, and
            // no platform keeps them all.
            if (!keeping || (*keeping == BuildPlatform::android) == gradle) {
                kept.push_back(std::move(candidate));
            }
        }
        projects_ = std::move(kept);
        // Index 0 is set even for an empty list; project() then gives nullptr and the selection
        // becomes empty.
        projectIndex_ = 0;
        chooseFirstSelection();
        if (projects_.empty()) {
            status_.error = !keeping                             ? "No Xcode or Gradle project found here."
                            : *keeping == BuildPlatform::android ? "No Gradle project here for this device."
                                                                 : "No Xcode project here for this device.";
        } else {
            status_.error.reset();
        }
    } catch (...) {
        projects_.clear();
        status_.error = ToolError::describe(std::current_exception());
    }
    changed();
}

void BuildToolModel::setProjectIndex(int index) {
    if (index != projectIndex_) {
        projectIndex_ = index;
        changed();
    }
}

void BuildToolModel::setSelection(std::string selection) {
    if (selection != selection_) {
        selection_ = std::move(selection);
        changed();
    }
}

void BuildToolModel::chooseFirstSelection() {
    const BuildProject* selected = project();
    setSelection(selected && !selected->selections.empty() ? selected->selections.front() : std::string());
}

std::optional<BuildInsight> BuildToolModel::currentInsight() const {
    const BuildProject* selected = project();
    if (!selected) {
        return std::nullopt;
    }
    return records_.insight(projectName(*selected), selection_);
}

// Without both a project and its platform there is no key, and BuildFolders::remember() then keeps
// nothing of what the run teaches.
std::optional<std::string> BuildToolModel::markUsed() {
    if (!active_ || !activePlatform_) {
        return std::nullopt;
    }
    folders_.used(*active_, clock_.wallNow());
    changed();
    return BuildWorkspace::key(*active_, *activePlatform_);
}

} // namespace obrisk
