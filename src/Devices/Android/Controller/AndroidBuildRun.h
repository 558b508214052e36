#pragma once

// Building an app from its Gradle project and running it on one Android device, for agents:
//
//   AndroidBuildRun build{serial, tools, runner, install, launch};
//   JSONValue answer = co_await build.run({{"app", "com.example.shop"}, {"project", "/src/Shop"}});
//
// Without "project" the installed app is launched. Otherwise the project's Gradle wrapper (in the
// folder or its "android" subfolder) assembles the debug APK of the chosen module through the build
// service, and the APK is installed and launched when it is the app asked for. The answer is
// {"status": "done", ...} or {"status": "failed", "stage": "detect" | "build" | "resolveArtifact",
// "errors": [text], "modules": [...]}; a missing or malformed app, detection's errors, install and
// launch failures and cancellation are thrown instead. The caller's stop ends the detection, the
// build (Gradle stopped), the install or the launch it waits on with Cancelled.

#include "DeviceManagement/ProcessRunner.h"
#include "DeviceManagement/ToolPaths.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace obrisk {

struct AndroidBuildRun {
    static constexpr std::size_t keptLogLines = 200;
    static constexpr std::size_t reportedLogLines = 80;
    static constexpr std::size_t errorOutputCharacters = 4000;
    static constexpr std::size_t answerCharacters = 16000;

    struct ModuleProblem {
        std::string message;
    };

    std::string serial;
    ToolPaths tools;
    std::shared_ptr<ProcessRunner> runner;
    // The controller's own install and launch (admitted device calls).
    std::function<boost::asio::awaitable<void>(std::filesystem::path, std::stop_token)> install;
    std::function<boost::asio::awaitable<void>(std::string, std::stop_token)> launch;

    boost::asio::awaitable<JSONValue> run(JSONObject arguments, std::stop_token stop = {}) const;

    // The folder when it holds an executable "gradlew", else its "android" subfolder when that does.
    static std::optional<std::filesystem::path> gradleRoot(const std::filesystem::path& folder);
    // The module asked for when it is one of `modules`; else the only one; else ":app" when listed.
    static std::variant<std::string, ModuleProblem> module(const std::optional<std::string>& requested,
                                                           const std::vector<std::string>& modules);
};

} // namespace obrisk
