#pragma once

// The Build panel without its widgets: the project opened for the shown device with its detected
// buildable projects and chosen scheme or module, the status of the last thing the person started,
// and the commands the panel gives. Made of parts that each keep one concern:
//   folders()   the person's project folders, their scan, and what was learned about the projects
//   records()   the build history with its timings
//   progress()  the one build-and-run at a time with its phase and last 400 output lines, and the
//               answer to a device's teardown
//
//   auto builds = std::make_shared<BuildToolModel>(main, settings, parts);
//   co_await builds->restore();                                  // history, folders, first scan
//   co_await builds->buildAndRun(builds->folders().visible(platform).front(), platform, "android:SERIAL");
//   builds->cancel();
//
// Main thread only; the scans, project files and history file are read and written off it. Every
// change of what the panel shows grows `revision`.

#include "App/Model/DeviceWorkTools.h"
#include "App/Panels/Build/BuildFolders.h"
#include "App/Panels/Build/BuildProgress.h"
#include "App/Panels/Build/BuildRecords.h"
#include "DeviceManagement/BuildHistory.h"
#include "DeviceManagement/BuildInsights.h"
#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/ScannedProject.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class MainExecutor;
class Settings;

// Where the person picks project folders: the app's folder chooser, or a test's double.
class BuildFolderPicker {
public:
    virtual ~BuildFolderPicker() = default;
    // The chosen folders in the chooser's order; none when it was cancelled.
    virtual boost::asio::awaitable<std::vector<std::filesystem::path>> chooseFolders(std::string prompt,
                                                                                     std::string message) = 0;
};

class BuildToolModel final : public BuildTool, public std::enable_shared_from_this<BuildToolModel> {
public:
    static constexpr const char* disconnectedText = "This device was disconnected.";

    struct Parts {
        std::shared_ptr<ProcessRunner> runner;
        ToolPaths tools;
        // The history store (blocking; used off the main thread).
        std::shared_ptr<BuildHistory> records;
        std::shared_ptr<BuildFolderPicker> picker;
        Clock* clock = nullptr; // Clock::live() when absent
    };

    BuildToolModel(MainExecutor& main, Settings& settings, Parts parts);
    ~BuildToolModel() override;
    BuildToolModel(const BuildToolModel&) = delete;
    BuildToolModel& operator=(const BuildToolModel&) = delete;

    // Grows with every change of what the panel shows.
    Observable<std::uint64_t> revision{0};
    MainExecutor& main() const noexcept { return main_; }

    BuildFolders& folders() noexcept { return folders_; }
    const BuildFolders& folders() const noexcept { return folders_; }
    BuildRecords& records() noexcept { return records_; }
    const BuildRecords& records() const noexcept { return records_; }
    const BuildProgress& progress() const noexcept { return progress_; }

    // --- Building --------------------------------------------------------------------------------
    // Builds, installs and launches the selected project and selection on the platform, unless a
    // run is in progress or nothing is selected; returns at once.
    void run(ManagedPlatform platform, std::optional<std::string> device);
    // Stops the run in progress (it is still recorded, as cancelled).
    void cancel();
    // Cancels a run on the device (waiting up to `patience` first while it installs or launches);
    // true when no build work on it was left interrupted. Clears the device's mark.
    boost::asio::awaitable<bool> finish(std::string id, Clock::Duration patience,
                                        OneShot<> quitting) override;
    // Detects the buildable projects of the folder (those for `keeping` only) and selects the first.
    boost::asio::awaitable<void> open(std::filesystem::path folder, std::optional<BuildPlatform> keeping);

    // --- Folders and projects --------------------------------------------------------------------
    // Asks the person for folders; scans again when one was new.
    boost::asio::awaitable<void> addFolders();
    // Once: the stored workspace (and the older single folder), then a scan. Always: an empty
    // history is read again.
    boost::asio::awaitable<void> restore();
    boost::asio::awaitable<void> rescan();
    void removeFolder(const std::string& path);
    // Opens the scanned project for the platform, unless it is open already.
    boost::asio::awaitable<void> activate(ScannedProject project, ManagedPlatform platform);
    // Launches the project's installed app without building.
    boost::asio::awaitable<void> launch(ScannedProject project, ManagedPlatform platform);
    boost::asio::awaitable<void> buildAndRun(ScannedProject project, ManagedPlatform platform,
                                             std::optional<std::string> device);
    // Stamps the active project as used; its key, or none without an active project and platform.
    std::optional<std::string> markUsed();

    // --- Choices the panel binds -----------------------------------------------------------------
    void setProjectIndex(int index);
    void setSelection(std::string selection);
    void chooseFirstSelection();

    // --- What the panel shows --------------------------------------------------------------------
    const std::optional<std::filesystem::path>& folder() const noexcept { return folder_; }
    const std::vector<BuildProject>& projects() const noexcept { return projects_; }
    const BuildProject* project() const;
    int projectIndex() const noexcept { return projectIndex_; }
    const std::string& selection() const noexcept { return selection_; }
    const std::optional<std::string>& result() const noexcept { return status_.result; }
    const std::optional<std::string>& error() const noexcept { return status_.error; }
    const std::optional<ScannedProject>& active() const noexcept { return active_; }
    const std::optional<BuildPlatform>& activePlatform() const noexcept { return activePlatform_; }
    bool isDetecting() const noexcept { return isDetecting_; }
    const std::optional<std::string>& launchingID() const noexcept { return launchingID_; }
    // What the history says of the selected project and selection.
    std::optional<BuildInsight> currentInsight() const;

    // A project's name as the history keeps it: its file or folder name without the extension.
    static std::string projectName(const BuildProject& project);

private:
    void changed();

    MainExecutor& main_;
    Parts parts_;
    Clock& clock_;
    BuildService service_;
    BuildStatus status_;
    BuildFolders folders_;
    BuildRecords records_;
    BuildProgress progress_;

    std::optional<std::filesystem::path> folder_;
    std::vector<BuildProject> projects_;
    int projectIndex_ = 0;
    std::string selection_;
    std::optional<ScannedProject> active_;
    std::optional<BuildPlatform> activePlatform_;
    bool isDetecting_ = false;
    std::optional<std::string> launchingID_;
};

} // namespace obrisk
