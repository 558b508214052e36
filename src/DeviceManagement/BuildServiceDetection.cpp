/*
 * Lists the buildable projects of a folder by looking at it and at its ios and android subfolders,
 * one after another. Xcode containers are sent through the process runner and their JSON is
 * reduced to sorted schemes; a Gradle wrapper leads to a module search. Folder listing and script
 * reading are offloaded, so the coroutine is suspended while they run. Placeholders come last,
 * because they depend on what the three folders gave.
 */
#include "DeviceManagement/BuildPattern.h"
#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/GradleScripts.h"
#include "DeviceManagement/StrictJSON.h"
#include "Runtime/Offload.h"

#include <algorithm>
#include <system_error>

namespace obrisk {

namespace buildDetectionDetail {

namespace fs = std::filesystem;

// Applies to each container's run on its own, so detection in a folder with several containers can
// take a multiple of it.
constexpr double listTimeout = 120;
constexpr std::int64_t listOutputCap = 4194304;

// The schemes of the chosen container of "xcodebuild -list -json"; the workspace's when present.
std::vector<std::string> listedSchemes(std::string_view output) {
    // Empty means the chosen container has no "schemes" key, which is an error; a present but
    // empty list is a valid answer with no schemes.
    std::optional<std::vector<std::string>> schemes;
    bool hasContainer = false;
    try {
        const JSONValue list = strict::parse(output);
        const JSONValue* workspace = strict::optionalObject(list, "workspace");
        const JSONValue* project = strict::optionalObject(list, "project");
        // Both containers are decoded, so a mistyped one fails even when the other is chosen.
        auto decode = [](const JSONValue* container) -> std::optional<std::vector<std::string>> {
            if (!container) {
                return std::nullopt;
            }
            const JSONValue* names = strict::optional(*container, "schemes");
            if (!names) {
                return std::nullopt;
            }
            const JSONArray* array = names->asArray();
            if (!array) {
                throw strict::ShapeError{"schemes is not an array"};
            }
            std::vector<std::string> out;
            for (const JSONValue& name : *array) {
                if (!name.asString()) {
                    throw strict::ShapeError{"a scheme is not a string"};
                }
                out.push_back(*name.asString());
            }
            return out;
        };
        auto fromWorkspace = decode(workspace);
        auto fromProject = decode(project);
        hasContainer = workspace || project;
        // The workspace is chosen by its presence alone. If it lacks "schemes", the call fails
        // even when the project beside it lists some.
        schemes = workspace ? std::move(fromWorkspace) : std::move(fromProject);
    } catch (const strict::ShapeError&) {
        throw DeviceManagementError::malformedOutput("xcodebuild project list");
    }
    if (!hasContainer || !schemes) {
        throw DeviceManagementError::malformedOutput("xcodebuild list omitted schemes");
    }
    std::sort(schemes->begin(), schemes->end(),
              [](const std::string& a, const std::string& b) { return canonicalLess(a, b); });
    return std::move(*schemes);
}

// Looks at the entry itself without following links, so a dangling link counts as existing, and a
// failed lookup does not throw.
bool exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace buildDetectionDetail

BuildService::BuildService(std::shared_ptr<ProcessRunner> runner, ToolPaths tools,
                           ToolPaths::Environment environment)
    : runner_(std::move(runner)), tools_(std::move(tools)), environment_(std::move(environment)) { }

// The containers are queried one at a time, and an error from any listing, run or decoding ends
// the whole detection without partial results.
boost::asio::awaitable<std::vector<BuildProject>> BuildService::detect(std::filesystem::path folder,
                                                                       std::stop_token stop) const {
    namespace fs = std::filesystem;
    using namespace buildDetectionDetail;
    std::error_code error;
    if (!folder.is_absolute() || !fs::is_directory(folder, error)) {
        throw DeviceManagementError::invalidInput("Project folder must be an existing directory");
    }
    std::vector<BuildProject> found;
    // This order is also the order of the results: the folder's own projects, then those in ios,
    // then those in android.
    for (const fs::path& search : {folder, folder / "ios", folder / "android"}) {
        if (!buildDetectionDetail::exists(search)) {
            continue;
        }
        // The path is captured by value, so the offloaded work owns what it reads.
        std::function<std::vector<fs::path>()> list = [search] {
            std::vector<fs::path> entries;
            for (const auto& entry : fs::directory_iterator(search)) { // a listing error ends detection
                entries.push_back(entry.path());
            }
            // Directory iteration has no set order; sorting makes repeated detections return the
            // projects alike.
            std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
                return canonicalLess(a.native(), b.native());
            });
            return entries;
        };
        const std::vector<fs::path> entries = co_await offload(std::move(list), "build.detect");
        for (const fs::path& entry : entries) {
            const std::string extension = entry.extension().string();
            // Pods.xcodeproj is the project CocoaPods generates for dependencies, not an app to
            // build, so it is left out before a process is spent on it.
            if ((extension != ".xcworkspace" && extension != ".xcodeproj") ||
                entry.filename() == "Pods.xcodeproj") {
                continue;
            }
            const bool workspace = extension == ".xcworkspace";
            ProcessRequest request(
                tools_.xcrun.string(),
                {"xcodebuild", workspace ? "-workspace" : "-project", entry.string(), "-list", "-json"},
                listTimeout, listOutputCap);
            request.currentDirectory = search.string();
            ProcessOutput output = co_await runner_->run(std::move(request), {}, stop);
            // A workspace and a project side by side each get an entry, even when they describe
            // the same app.
            found.push_back(BuildProject{
                entry, workspace ? BuildProject::Kind::xcodeWorkspace : BuildProject::Kind::xcodeProject,
                listedSchemes(output.standardOutput), std::nullopt});
        }
        // The wrapper script is what marks a Gradle project here; build scripts without gradlew
        // are not reported as one.
        if (buildDetectionDetail::exists(search / "gradlew")) {
            std::function<std::vector<std::string>()> modules = [search] { return gradleModules(search); };
            found.push_back(BuildProject{search, BuildProject::Kind::gradle,
                                         co_await offload(std::move(modules), "build.detect"), std::nullopt});
        }
    }
    std::function<bool()> javaScript = [folder] { return isJavaScriptMobile(folder); };
    if (co_await offload(std::move(javaScript), "build.detect")) {
        auto hasKind = [&](auto predicate) { return std::any_of(found.begin(), found.end(), predicate); };
        // Any Xcode workspace or project found in the three folders suppresses this placeholder.
        // An Expo folder holding only android/gradlew gets its Gradle project first and then the
        // iOS placeholder, with no schemes and the message as its last field.
        if (!hasKind([](const BuildProject& p) { return p.kind != BuildProject::Kind::gradle; })) {
            found.push_back(BuildProject{folder / "ios",
                                         BuildProject::Kind::xcodeProject,
                                         {},
                                         "iOS native project is missing; generate it before building"});
        }
        // A wrapper in the folder itself counts too, not only one under android.
        if (!hasKind([](const BuildProject& p) { return p.kind == BuildProject::Kind::gradle; })) {
            found.push_back(BuildProject{
                folder / "android",
                BuildProject::Kind::gradle,
                {},
                "Android native project or Gradle wrapper is missing; generate it before building"});
        }
    }
    co_return found;
}

} // namespace obrisk
