/*
 * Runs one project build on a coroutine: checks the request, runs the build tool, finds the built
 * app and, if asked, installs and launches it. startRun hands the caller a BuildRun and spawns
 * runBody, which waits for the gate, awaits execute and reports the end. Progress, output lines
 * and the artifact travel through the shared event buffer; the completion tells whether device
 * work was cut short. One stop source ties them together: the buffer's callback requests the stop,
 * and execute passes its token to the tool and device calls.
 */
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
// The settings query prints values and builds nothing; it gets a fifteenth of the build's time and
// a sixty-fourth of its output.
constexpr double settingsTimeout = 120;
constexpr std::int64_t settingsOutputCap = 4194304;

} // namespace buildRunDetail

struct BuildService::RunPlan {
    BuildProject project;
    std::optional<std::string> scheme;
    std::optional<std::string> module;
    ManagedPlatform platform;
    bool launch = true;
    // Borrowed, not owned: the gate must outlive the run, which can go on after startRun has
    // returned.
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
    // The callback holds its own share of the stop source, so it does not depend on the plan still
    // existing.
    auto events = std::make_shared<BuildEventBuffer>([stop] { stop->request_stop(); });
    RunPlan plan{std::move(project),
                 std::move(scheme),
                 std::move(module),
                 std::move(platform),
                 launch,
                 &gate,
                 events,
                 OneShot<BuildCompletion>(),
                 stop,
                 std::make_shared<std::atomic<bool>>(false)};
    // Has to be made before the next line moves the plan, and the completion in it, into the
    // coroutine.
    BuildRun run{events, plan.completion};
    // The service goes in as a copy, so the run does not need this object to stay alive. Detached
    // drops the coroutine's result: the outcome reaches the caller only through the events and the
    // completion.
    boost::asio::co_spawn(std::move(executor), runBody(*this, std::move(plan)), boost::asio::detached);
    return run;
}

boost::asio::awaitable<void> BuildService::runBody(BuildService service, RunPlan plan) {
    const std::stop_token stop = plan.stop->get_token();
    std::exception_ptr failure;
    try {
        BuildSerialGate::Hold hold = co_await plan.gate->hold(stop);
        // A second try block, so that whatever execute throws is kept in failure and the release
        // below runs after success and failure alike.
        try {
            BuildArtifact artifact = co_await service.execute(plan);
            plan.events->yield(std::move(artifact));
        } catch (...) {
            failure = std::current_exception();
        }
        hold.release(); // the consumer sees the gate free before its events end
    } catch (...) {
        failure = std::current_exception(); // never held the gate
    }
    // Read before the events end: ending them stops the run too.
    const bool unknown = failure && (stop.stop_requested() || leavesDeviceWorkUnknown(failure));
    plan.events->finish(failure);
    // Both parts must hold. A stop during the build gives unknown true but deviceWork false, so
    // the result is false. An install that fails with a definite error and no stop leaves
    // deviceWork true but unknown false, again false. A stop while installing or launching makes
    // both true.
    plan.completion.settle(BuildCompletion{unknown && plan.deviceWork->load()});
}

// Refusals and failures leave as exceptions, which runBody turns into the end of the events. The
// plan may be a reference because runBody keeps it in its own frame while it awaits this.
boost::asio::awaitable<BuildArtifact> BuildService::execute(const RunPlan& plan) const {
    using namespace buildRunDetail;
    const BuildProject& project = plan.project;
    const std::stop_token stop = plan.stop->get_token();
    BuildEventBuffer& events = *plan.events;
    if (project.unavailableReason) {
        throw DeviceManagementError::unsupported(*project.unavailableReason);
    }
    if (!project.url.is_absolute()) {
        throw DeviceManagementError::invalidInput("Project must be a file URL");
    }
    const bool gradle = project.kind == BuildProject::Kind::gradle;
    const std::optional<std::string>& selection = gradle ? plan.module : plan.scheme;
    const std::optional<std::string>& other = gradle ? plan.scheme : plan.module;
    // Only the selection that fits the project kind may be set: a Gradle build with a scheme is
    // refused, and so is an Xcode build with a module. It must be one of the detected names, and a
    // leading "-" is refused because a command-line tool could read it as an option.
    if (!selection || other || selection->starts_with("-") ||
        std::find(project.selections.begin(), project.selections.end(), *selection) ==
            project.selections.end()) {
        throw DeviceManagementError::invalidInput("Choose a detected scheme or application module");
    }
    events.yield(BuildPhase::preparing);
    auto onLine = [events = plan.events](const std::string& line) { events->yieldLine(line); };
    BuildArtifact artifact;
    if (!gradle) {
        const auto kind = plan.platform.kind();
        if (kind == ManagedPlatform::Kind::android) {
            throw DeviceManagementError::unsupported("Xcode requires an Apple target");
        }
        const std::string udid = checkedIdentifier(plan.platform.identifier());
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
        // Copied before "build" is appended, so the settings query describes the same scheme,
        // configuration, destination and SDK. With other arguments the settings could name a
        // different output folder from the one just built.
        auto settingsArguments = arguments;
        arguments.push_back("build");
        settingsArguments.insert(settingsArguments.end(), {"-showBuildSettings", "-json"});
        ProcessRequest build(tools_.xcrun.string(), std::move(arguments), buildTimeout, buildOutputCap);
        // The url is the bundle here, so /src/Shop/Shop.xcodeproj builds in /src/Shop. A Gradle
        // url is already the folder and is used as it is.
        build.currentDirectory = project.url.parent_path().string();
        build.keepsStandardOutput = false; // every line went to the events already
        events.yield(BuildPhase::building);
        co_await runner_->run(std::move(build), onLine, stop);
        // A stop may arrive just as the tool ends normally; this ends the run before the next
        // phase is announced.
        throwIfCancelled(stop);
        events.yield(BuildPhase::resolvingArtifact);
        ProcessRequest settings(tools_.xcrun.string(), std::move(settingsArguments), settingsTimeout,
                                settingsOutputCap);
        settings.currentDirectory = project.url.parent_path().string();
        // No line callback: this output is JSON for xcodeArtifact, kept whole and not sent to the
        // events.
        ProcessOutput output = co_await runner_->run(std::move(settings), {}, stop);
        // The closure owns copies of what it needs, so the offloaded work refers to nothing in
        // this coroutine's frame.
        std::function<BuildArtifact()> resolve =
            [service = *this, settings = std::move(output.standardOutput), scheme = *selection,
             platform = plan.platform] { return service.xcodeArtifact(settings, scheme, platform); };
        artifact = co_await offload(std::move(resolve), "build.artifact");
    } else {
        if (plan.platform.kind() != ManagedPlatform::Kind::android) {
            throw DeviceManagementError::unsupported("Gradle requires an Android target");
        }
        // Both results are dropped: the calls are made for the check alone, ahead of the long
        // build.
        checkedIdentifier(plan.platform.identifier());
        checkedIdentifier(*selection);
        ProcessRequest build((project.url / "gradlew").string(), {gradleTaskName(*selection)}, buildTimeout,
                             buildOutputCap);
        build.currentDirectory = project.url.string();
        build.environment = gradleEnvironment(environment_, tools_);
        build.keepsStandardOutput = false; // every line went to the events already
        events.yield(BuildPhase::building);
        co_await runner_->run(std::move(build), onLine, stop);
        throwIfCancelled(stop);
        events.yield(BuildPhase::resolvingArtifact);
        std::function<AndroidOutput()> walk = [service = *this, project, module = *selection] {
            return service.androidOutput(project, module);
        };
        AndroidOutput output = co_await offload(std::move(walk), "build.artifact");
        // The package is queried only when the build's output names no application id. Either way
        // the identifier is checked before it can reach a launch.
        std::string identifier =
            output.applicationId ? *output.applicationId : co_await androidPackageID(output.apk, stop);
        artifact = BuildArtifact{output.apk, checkedAppIdentifier(identifier), plan.platform};
    }
    throwIfCancelled(stop);
    if (plan.launch) {
        AppsService apps(runner_, tools_);
        events.yield(BuildPhase::installing);
        // Raised just before the call and lowered only once it returns, so a throw leaves it set
        // for runBody to read. Between install and launch it is down, and a stop noticed there
        // reports no interrupted device work.
        plan.deviceWork->store(true);
        co_await apps.install(fileURL(artifact.file), plan.platform, stop);
        plan.deviceWork->store(false);
        throwIfCancelled(stop);
        events.yield(BuildPhase::launching);
        plan.deviceWork->store(true);
        co_await apps.launch(artifact.identifier, plan.platform, stop);
        plan.deviceWork->store(false);
    }
    co_return artifact;
}

} // namespace obrisk
