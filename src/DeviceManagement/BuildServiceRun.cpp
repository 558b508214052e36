#include "DeviceManagement/AppParsing.h"
#include "DeviceManagement/AppsService.h"
#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/GradleEnvironment.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <atomic>

namespace obrisk {

namespace buildRunDetail {

constexpr double buildTimeout = 1800;
constexpr std::int64_t buildOutputCap = 268435456;
constexpr double settingsTimeout = 120;
constexpr std::int64_t settingsOutputCap = 4194304;

} // namespace buildRunDetail

struct BuildService::RunSpec {
    BuildProject project;
    std::optional<std::string> scheme;
    std::optional<std::string> module;
    ManagedPlatform platform;
    bool launch = true;
    BuildSerialGate* gate = nullptr;
    std::shared_ptr<BuildEventBuffer> events;
    OneShot<BuildCompletion> completion;
    std::shared_ptr<std::stop_source> stop;
    // True exactly while the run installs or launches on the device (left set when that fails).
    std::shared_ptr<std::atomic<bool>> deviceWork;
};

BuildRun BuildService::startRun(Executor executor, BuildProject project, std::optional<std::string> scheme,
                                std::optional<std::string> module, ManagedPlatform platform, bool launch,
                                BuildSerialGate& gate) const {
    auto stop = std::make_shared<std::stop_source>();
    auto events = std::make_shared<BuildEventBuffer>([stop] { stop->request_stop(); });
    RunSpec spec{std::move(project),
                 std::move(scheme),
                 std::move(module),
                 std::move(platform),
                 launch,
                 &gate,
                 events,
                 OneShot<BuildCompletion>(),
                 stop,
                 std::make_shared<std::atomic<bool>>(false)};
    BuildRun run{events, spec.completion};
    boost::asio::co_spawn(std::move(executor), runBody(*this, std::move(spec)), boost::asio::detached);
    return run;
}

boost::asio::awaitable<void> BuildService::runBody(BuildService service, RunSpec spec) {
    const std::stop_token stop = spec.stop->get_token();
    std::exception_ptr failure;
    try {
        BuildSerialGate::Hold hold = co_await spec.gate->hold(stop);
        try {
            BuildArtifact artifact = co_await service.execute(spec);
            spec.events->yield(std::move(artifact));
        } catch (...) {
            failure = std::current_exception();
        }
        hold.release(); // the consumer sees the gate free before its events end
    } catch (...) {
        failure = std::current_exception(); // never held the gate
    }
    // Read before the events end: ending them stops the run too.
    const bool unknown = failure && (stop.stop_requested() || leavesDeviceWorkUnknown(failure));
    spec.events->finish(failure);
    spec.completion.settle(BuildCompletion{unknown && spec.deviceWork->load()});
}

boost::asio::awaitable<BuildArtifact> BuildService::execute(const RunSpec& spec) const {
    using namespace buildRunDetail;
    const BuildProject& project = spec.project;
    const std::stop_token stop = spec.stop->get_token();
    BuildEventBuffer& events = *spec.events;
    if (project.unavailableReason) {
        throw DeviceManagementError::unsupported(*project.unavailableReason);
    }
    if (!project.url.is_absolute()) {
        throw DeviceManagementError::invalidInput("Project must be a file URL");
    }
    const bool gradle = project.kind == BuildProject::Kind::gradle;
    const std::optional<std::string>& selection = gradle ? spec.module : spec.scheme;
    const std::optional<std::string>& other = gradle ? spec.scheme : spec.module;
    if (!selection || other || selection->starts_with("-") ||
        std::find(project.selections.begin(), project.selections.end(), *selection) ==
            project.selections.end()) {
        throw DeviceManagementError::invalidInput("Choose a detected scheme or application module");
    }
    events.yield(BuildPhase::preparing);
    auto onLine = [events = spec.events](const std::string& line) { events->yieldLine(line); };
    BuildArtifact artifact;
    if (!gradle) {
        const auto kind = spec.platform.kind();
        if (kind == ManagedPlatform::Kind::android) {
            throw DeviceManagementError::unsupported("Xcode requires an Apple target");
        }
        const std::string udid = checkedIdentifier(spec.platform.identifier());
        std::vector<std::string> arguments{
            "xcodebuild",
            project.kind == BuildProject::Kind::xcodeWorkspace ? "-workspace" : "-project",
            project.url.string(),
            "-scheme",
            *selection,
            "-configuration",
            "Debug",
            "-destination",
            "id=" + udid,
            "-sdk",
            kind == ManagedPlatform::Kind::iOSSimulator ? "iphonesimulator" : "iphoneos"};
        auto settingsArguments = arguments;
        arguments.push_back("build");
        settingsArguments.insert(settingsArguments.end(), {"-showBuildSettings", "-json"});
        ProcessRequest build(tools_.xcrun.string(), std::move(arguments), buildTimeout, buildOutputCap);
        build.currentDirectory = project.url.parent_path().string();
        events.yield(BuildPhase::building);
        co_await runner_->run(std::move(build), onLine, stop);
        throwIfCancelled(stop);
        events.yield(BuildPhase::resolvingArtifact);
        ProcessRequest settings(tools_.xcrun.string(), std::move(settingsArguments), settingsTimeout,
                                settingsOutputCap);
        settings.currentDirectory = project.url.parent_path().string();
        ProcessOutput output = co_await runner_->run(std::move(settings), {}, stop);
        std::function<BuildArtifact()> resolve =
            [service = *this, settings = std::move(output.standardOutput), scheme = *selection,
             platform = spec.platform] { return service.xcodeArtifact(settings, scheme, platform); };
        artifact = co_await offload(std::move(resolve), "build.artifact");
    } else {
        if (spec.platform.kind() != ManagedPlatform::Kind::android) {
            throw DeviceManagementError::unsupported("Gradle requires an Android target");
        }
        checkedIdentifier(spec.platform.identifier());
        checkedIdentifier(*selection);
        ProcessRequest build((project.url / "gradlew").string(), {gradleTaskName(*selection)}, buildTimeout,
                             buildOutputCap);
        build.currentDirectory = project.url.string();
        build.environment = gradleEnvironment(environment_, tools_);
        events.yield(BuildPhase::building);
        co_await runner_->run(std::move(build), onLine, stop);
        throwIfCancelled(stop);
        events.yield(BuildPhase::resolvingArtifact);
        std::function<AndroidOutput()> walk = [service = *this, project, module = *selection] {
            return service.androidOutput(project, module);
        };
        AndroidOutput output = co_await offload(std::move(walk), "build.artifact");
        std::string identifier =
            output.applicationId ? *output.applicationId : co_await androidPackageID(output.apk, stop);
        artifact = BuildArtifact{output.apk, checkedAppIdentifier(identifier), spec.platform};
    }
    throwIfCancelled(stop);
    if (spec.launch) {
        AppsService apps(runner_, tools_);
        events.yield(BuildPhase::installing);
        spec.deviceWork->store(true);
        co_await apps.install(fileURL(artifact.file), spec.platform, stop);
        spec.deviceWork->store(false);
        throwIfCancelled(stop);
        events.yield(BuildPhase::launching);
        spec.deviceWork->store(true);
        co_await apps.launch(artifact.identifier, spec.platform, stop);
        spec.deviceWork->store(false);
    }
    co_return artifact;
}

} // namespace obrisk
