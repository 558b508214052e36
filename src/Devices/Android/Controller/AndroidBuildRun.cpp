#include "Devices/Android/Controller/AndroidBuildRun.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Runtime/Cancellation.h"
#include "Runtime/TextTail.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <deque>

#include <unistd.h>

namespace obrisk {

namespace androidBuildRunDetail {

namespace fs = std::filesystem;

bool hasWrapper(const fs::path& folder) {
    std::error_code error;
    const fs::path wrapper = folder / "gradlew";
    return fs::is_regular_file(wrapper, error) && ::access(wrapper.c_str(), X_OK) == 0;
}

const std::string* textArgument(const JSONObject& arguments, const char* key) {
    auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : found->second.asString();
}

JSONValue failure(std::string_view message, const char* stage, const std::vector<std::string>& modules) {
    JSONObject answer{{"status", "failed"},
                      {"stage", stage},
                      {"errors", JSONValue(JSONArray{std::string(
                                     text::lastCharacters(message, AndroidBuildRun::answerCharacters))})}};
    if (!modules.empty()) {
        answer["modules"] = JSONValue(JSONArray(modules.begin(), modules.end()));
    }
    return JSONValue(std::move(answer));
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DeviceManagementError& failed) {
        using Kind = DeviceManagementError::Kind;
        switch (failed.kind()) {
        case Kind::invalidInput:
        case Kind::malformedOutput:
        case Kind::unsupported:
            return failed.text();
        case Kind::commandFailed:
            return "Gradle exited with " + std::to_string(failed.status()) + ". " +
                   std::string(
                       text::lastCharacters(failed.standardError(), AndroidBuildRun::errorOutputCharacters));
        case Kind::timeout:
            return "Gradle took longer than 30 minutes.";
        case Kind::outputLimit:
            return "Gradle printed more output than Obrisk keeps.";
        default:
            return failed.errorDescription();
        }
    } catch (const std::exception& failed) {
        return failed.what();
    } catch (...) {
        return "The build failed.";
    }
}

// Stops the run when the caller goes away mid-build (its frame destroyed).
struct RunStop {
    BuildRun run;
    ~RunStop() { run.cancel(); }
};

} // namespace androidBuildRunDetail

std::optional<std::filesystem::path> AndroidBuildRun::gradleRoot(const std::filesystem::path& folder) {
    using androidBuildRunDetail::hasWrapper;
    if (hasWrapper(folder)) {
        return folder;
    }
    if (hasWrapper(folder / "android")) {
        return folder / "android";
    }
    return std::nullopt;
}

std::variant<std::string, AndroidBuildRun::ModuleProblem>
AndroidBuildRun::module(const std::optional<std::string>& requested,
                        const std::vector<std::string>& modules) {
    auto listed = [&](const std::string& name) {
        return std::find(modules.begin(), modules.end(), name) != modules.end();
    };
    if (requested) {
        if (listed(*requested)) {
            return *requested;
        }
        return ModuleProblem{*requested + " is not an Android application module here."};
    }
    if (modules.size() == 1) {
        return modules.front();
    }
    if (listed(":app")) {
        return std::string(":app");
    }
    return ModuleProblem{"Several application modules. Choose one with module."};
}

boost::asio::awaitable<JSONValue> AndroidBuildRun::run(JSONObject arguments, std::stop_token stop) const {
    namespace detail = androidBuildRunDetail;
    const std::string* appArgument = detail::textArgument(arguments, "app");
    if (!appArgument) {
        throw ControlInvalid(ControlInvalid::Kind::invalidParams, "Build/run requires app.");
    }
    const std::string app = *appArgument;
    AndroidShell::checkPackage(app);
    const std::string* project = detail::textArgument(arguments, "project");
    if (!project) {
        co_await launch(app, stop);
        co_return JSONValue(JSONObject{
            {"status", "done"}, {"stage", "launch"}, {"app", app}, {"errors", JSONValue(JSONArray{})}});
    }
    const auto root = gradleRoot(*project);
    if (!root) {
        co_return detail::failure("A Gradle wrapper (gradlew) was not found in " + *project +
                                      " or its android folder. Generate the native project, or leave out "
                                      "project to launch the installed app.",
                                  "detect", {});
    }
    const BuildService service(runner, tools);
    const std::vector<BuildProject> found = co_await service.detect(*root, stop);
    auto gradle = std::find_if(found.begin(), found.end(), [](const BuildProject& candidate) {
        return candidate.kind == BuildProject::Kind::gradle && !candidate.unavailableReason;
    });
    if (gradle == found.end()) {
        co_return detail::failure("No Android application module was found in " + root->string() + ".",
                                  "detect", {});
    }
    const std::string* requested = detail::textArgument(arguments, "module");
    auto chosen =
        module(requested ? std::optional<std::string>(*requested) : std::nullopt, gradle->selections);
    if (auto* problem = std::get_if<ModuleProblem>(&chosen)) {
        co_return detail::failure(problem->message, "detect", gradle->selections);
    }
    const std::string moduleName = std::get<std::string>(chosen);

    detail::RunStop building{service.startRun(co_await boost::asio::this_coro::executor, *gradle,
                                              std::nullopt, moduleName, ManagedPlatform::android(serial),
                                              false)};
    std::deque<std::string> log;
    std::optional<BuildArtifact> artifact;
    std::exception_ptr failed;
    try {
        while (auto event = co_await building.run.events->next(stop)) {
            if (auto* line = std::get_if<BuildLogLine>(&*event)) {
                log.push_back(std::move(line->text));
                if (log.size() > keptLogLines) {
                    log.pop_front();
                }
            } else if (auto* built = std::get_if<BuildArtifact>(&*event)) {
                artifact = std::move(*built);
            }
        }
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        std::string message = detail::describe(failed) + "\n";
        const std::size_t from = log.size() > reportedLogLines ? log.size() - reportedLogLines : 0;
        for (std::size_t i = from; i < log.size(); ++i) {
            message += (i > from ? "\n" : "") + log[i];
        }
        co_return detail::failure(message, "build", {moduleName});
    }
    if (!artifact) {
        co_return detail::failure("Gradle finished without an APK.", "build", {});
    }
    if (artifact->identifier != app) {
        co_return detail::failure("The build produced " + artifact->identifier + ", not " + app + ".",
                                  "resolveArtifact", {});
    }
    co_await install(artifact->file, stop);
    co_await launch(app, std::move(stop));
    co_return JSONValue(JSONObject{{"status", "done"},
                                   {"app", app},
                                   {"module", moduleName},
                                   {"buildPath", artifact->file.string()},
                                   {"errors", JSONValue(JSONArray{})}});
}

} // namespace obrisk
