#pragma once

// Project builds' service: which buildable projects a folder holds, and which app a finished
// build produced.
//
//   BuildService service(runner, ToolPaths::forProcess());
//   std::vector<BuildProject> found = co_await service.detect("/src/Shop", stop);
//   auto [apk, applicationId] = service.androidOutput(found[0], ":app");
//
// Detection looks in the folder and its "ios" and "android" subfolders: Xcode workspaces and
// projects with the schemes the build tool lists, the Gradle project with its application modules,
// and placeholders for a React Native or Expo folder whose native side is missing. Project files
// are read within the project-file cap, on the blocking pool when a coroutine needs them
// (xcodeArtifact and androidOutput themselves block); child programs run through the given runner.

#include "DeviceManagement/BuildEventBuffer.h"
#include "DeviceManagement/BuildSerialGate.h"
#include "DeviceManagement/BuildTypes.h"
#include "DeviceManagement/ProcessRunner.h"
#include "DeviceManagement/ToolPaths.h"
#include "Runtime/Executors.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// The handle of one build run. Stopping the events (or cancel()) stops the run: its child is
// killed and it leaves the gate.
struct BuildRun {
    std::shared_ptr<BuildEventBuffer> events;
    // Settled once the run has fully ended: after the gate was released and the events ended.
    OneShot<BuildCompletion> completion;

    void cancel() const { events->stop(); }
};

class BuildService {
public:
    // The output folder walk examines at most this many entries.
    static constexpr std::size_t apkWalkLimit = 10000;

    // `environment` is the app's own, which Gradle's is made from.
    BuildService(std::shared_ptr<ProcessRunner> runner, ToolPaths tools,
                 ToolPaths::Environment environment = ToolPaths::processEnvironment());

    // Starts a run on `executor` and returns at once: it waits its turn at the gate, builds the
    // scheme (Xcode) or module (Gradle) for the device, finds the app and, when `launch` is set,
    // installs and launches it. Events: preparing, building, output lines, resolvingArtifact,
    // (installing, launching,) the artifact; or the run's error.
    BuildRun startRun(Executor executor, BuildProject project, std::optional<std::string> scheme,
                      std::optional<std::string> module, ManagedPlatform platform, bool launch = true,
                      BuildSerialGate& gate = BuildSerialGate::shared()) const;

    // Failures: invalidInput "Project folder must be an existing directory"; malformedOutput
    // "xcodebuild project list" / "xcodebuild list omitted schemes"; the runner's and the file
    // system's errors unchanged.
    boost::asio::awaitable<std::vector<BuildProject>> detect(std::filesystem::path folder,
                                                             std::stop_token stop = {}) const;

    // The app an Xcode build made, from its "-showBuildSettings -json" output and the bundle's
    // Info.plist.
    BuildArtifact xcodeArtifact(std::string_view settings, std::string_view scheme,
                                const ManagedPlatform& platform) const;

    struct AndroidOutput {
        std::filesystem::path apk; // symbolic links resolved
        std::optional<std::string> applicationId;
    };
    // The one debug APK a Gradle debug assembly of `module` wrote, found through its
    // output-metadata.json files.
    AndroidOutput androidOutput(const BuildProject& project, std::string_view module) const;

    // The package name of an APK, from the newest build-tools' aapt2 (else aapt) badging dump.
    boost::asio::awaitable<std::string> androidPackageID(std::filesystem::path apk,
                                                         std::stop_token stop = {}) const;

    const ToolPaths& tools() const noexcept { return tools_; }

private:
    struct RunPlan;
    static boost::asio::awaitable<void> runBody(BuildService service, RunPlan plan);
    boost::asio::awaitable<BuildArtifact> execute(const RunPlan& plan) const;

    std::shared_ptr<ProcessRunner> runner_;
    ToolPaths tools_;
    ToolPaths::Environment environment_;
};

} // namespace obrisk
