#pragma once

// The Build panel's model over a Gradle project written into a folder, with a process runner that
// answers like the Gradle wrapper, aapt2 and adb would (or holds a step until it is stopped)
// instead of starting programs. The main executor is the test's: a loop, or the toolkit's.

#include "App/Panels/Build/BuildToolModel.h"
#include "Runtime/Settings.h"

#include "BuildFixtures.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace obrisk::buildtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool holds(const ProcessRequest& request, const std::string& argument) {
    return std::find(request.arguments().begin(), request.arguments().end(), argument) !=
           request.arguments().end();
}

// Answers like the Gradle wrapper, aapt2 and adb would; a step named in `holdOn` waits until it is
// stopped.
class BuildStepsRunner final : public ProcessRunner {
public:
    std::string holdOn;
    std::size_t outputLines = 1;
    // Said by the build after its numbered lines.
    std::vector<std::string> alsoSays;
    std::vector<ProcessRequest> requests;

    boost::asio::awaitable<ProcessOutput> run(ProcessRequest request, LineCallback onLine,
                                              std::stop_token stop) override {
        requests.push_back(request);
        const std::string step = holds(request, "badging")   ? "aapt"
                                 : holds(request, "install") ? "install"
                                 : holds(request, "monkey")  ? "launch"
                                                             : "gradle";
        if (step == holdOn) {
            co_await Clock::live().sleep(1h, stop); // throws Cancelled once stopped
        }
        if (step == "aapt") {
            co_return ProcessOutput{"package: name='com.example.shop' versionCode='1'\n", "", 0};
        }
        if (step == "install") {
            co_return ProcessOutput{"Success\n", "", 0};
        }
        if (step == "launch") {
            co_return ProcessOutput{"Events injected: 1\n", "", 0};
        }
        for (std::size_t i = 1; onLine && i <= outputLines; ++i) {
            onLine("line " + std::to_string(i));
            if (i % 64 == 0) {
                // A real build's lines come over time: the model takes them as they come.
                co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                           boost::asio::use_awaitable);
            }
        }
        for (const std::string& line : alsoSays) {
            if (onLine) {
                onLine(line);
            }
        }
        co_return ProcessOutput{};
    }
};

// The folder chooser's double: answers what the test put in `answer`.
class ChosenFolders final : public BuildFolderPicker {
public:
    std::vector<fs::path> answer;
    int asked = 0;
    boost::asio::awaitable<std::vector<fs::path>> chooseFolders(std::string, std::string) override {
        ++asked;
        co_return answer;
    }
};

template <class Main>
struct BuildModelRig {
    ProjectTree tree;
    Main main;
    MemorySettings settings;
    std::shared_ptr<BuildStepsRunner> runner = std::make_shared<BuildStepsRunner>();
    std::shared_ptr<ChosenFolders> picker = std::make_shared<ChosenFolders>();
    std::shared_ptr<BuildToolModel> builds;
    const ManagedPlatform emulator = ManagedPlatform::android("emulator-5554");
    ScannedProject shop;

    BuildModelRig() {
        tree.folder("history");
        tree.write("gradlew");
        ::chmod((tree / "gradlew").c_str(), 0755);
        tree.write("settings.gradle", "include ':app'\n");
        tree.write("app/build.gradle", "plugins { id 'com.android.application' }\n");
        tree.write(
            "app/build/outputs/apk/debug/output-metadata.json",
            R"({"artifactType":{"type":"APK"},"variantName":"debug","elements":[{"outputFile":"app-debug.apk","filters":[]}]})");
        tree.write("app/build/outputs/apk/debug/app-debug.apk", "PK");
        const fs::path aapt = tree.write("sdk/build-tools/35.0.0/aapt2", "#!/bin/sh\n");
        ::chmod(aapt.c_str(), 0755);
        ToolPaths tools({}, "/nonexistent-home");
        tools.adb = tree / "sdk/platform-tools/adb";
        builds = std::make_shared<BuildToolModel>(
            main, settings,
            BuildToolModel::Parts{
                runner, tools,
                std::make_shared<BuildHistory>(tree / "history/builds.json", BuildHistory::defaultLimit),
                picker, nullptr});
        builds->holdsLease = [](const ManagedPlatform&) { return true; };
        shop = ScannedProject{tree.root(), "Shop", ScannedProject::Kind::gradle, {BuildPlatform::android}};
    }

    template <class Work>
    void wait(Work work) {
        bool done = false;
        auto body = [&]() -> boost::asio::awaitable<void> {
            co_await work();
            done = true;
        };
        boost::asio::co_spawn(main.executor(), body(), boost::asio::detached);
        ASSERT_TRUE(runUntil([&] { return done; }));
    }
    void buildAndRun() {
        wait([&] { return builds->buildAndRun(shop, emulator, "android:emulator-5554"); });
    }
    bool runUntil(const std::function<bool()>& done) {
        if constexpr (requires { main.runUntil(done, 20s); }) {
            return main.runUntil(done, 20s);
        } else {
            return settleUntil(done);
        }
    }
    bool settle() {
        return runUntil([&] { return !builds->progress().phase(); });
    }
    // The toolkit's loop, where the main executor is the toolkit's.
    std::function<bool(const std::function<bool()>&)> settleUntil;
};

} // namespace obrisk::buildtest
