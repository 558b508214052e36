#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Platform/PropertyList.h"
#include "Runtime/Cancellation.h"

#include "BuildFixtures.h"
#include "ErrorSupport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

bool has(const ProcessRequest& request, const std::string& argument) {
    return std::find(request.arguments().begin(), request.arguments().end(), argument) !=
           request.arguments().end();
}

struct RunFixture {
    ProjectTree tree;
    boost::asio::io_context context;
    BuildSerialGate gate;
    std::shared_ptr<TableRunner> runner;
    std::function<ProcessOutput(const ProcessRequest&)> answer;

    RunFixture() {
        runner =
            std::make_shared<TableRunner>([this](const ProcessRequest& request) { return answer(request); });
    }
    BuildService service() const {
        ToolPaths tools({}, "/nonexistent-home");
        tools.xcrun = "/usr/bin/xcrun";
        tools.adb = tree / "sdk/platform-tools/adb";
        return BuildService(runner, tools, {{"JAVA_HOME", "/jdk"}, {"PATH", "/usr/bin"}});
    }
    // Runs to the end; the events seen and the error the run ended with.
    std::pair<std::vector<BuildEvent>, std::exception_ptr> consume(BuildRun run) {
        std::vector<BuildEvent> seen;
        std::exception_ptr failure;
        auto take = [&]() -> boost::asio::awaitable<void> {
            while (auto event = co_await run.events->next()) {
                seen.push_back(std::move(*event));
            }
        };
        auto done = boost::asio::co_spawn(context, take(), boost::asio::use_future);
        context.restart();
        context.run();
        try {
            done.get();
        } catch (...) {
            failure = std::current_exception();
        }
        return {seen, failure};
    }
};

std::string descriptionOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceManagementError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST(BuildServiceRun, AnXcodeSchemeBuildsForTheSimulatorAndResolvesItsApp) {
    RunFixture run;
    run.tree.write("Products/Shop.app/Info.plist",
                   writeXMLPropertyList(PropertyList::dictionary(
                       {{"CFBundleIdentifier", PropertyList::string("com.example.shop")}})));
    const std::string settings =
        R"([{"target":"Shop","buildSettings":{"FULL_PRODUCT_NAME":"Shop.app","TARGET_BUILD_DIR":")" +
        (run.tree / "Products").string() + R"(","PLATFORM_NAME":"iphonesimulator"}}])";
    run.answer = [&](const ProcessRequest& request) {
        return ProcessOutput{has(request, "build") ? "Compiling Shop\nLinked Shop" : settings, "", 0};
    };
    const fs::path workspace = run.tree.folder("Shop.xcworkspace");
    const BuildProject project{workspace, BuildProject::Kind::xcodeWorkspace, {"Shop"}, std::nullopt};
    const auto simulator = ManagedPlatform::iOSSimulator("SIM-1");
    BuildRun handle = run.service().startRun(run.context.get_executor(), project, "Shop", std::nullopt,
                                             simulator, false, run.gate);
    auto [events, failure] = run.consume(handle);
    ASSERT_FALSE(failure) << descriptionOf(failure);
    const BuildArtifact artifact{run.tree / "Products/Shop.app", "com.example.shop", simulator};
    EXPECT_EQ(events, (std::vector<BuildEvent>{BuildPhase::preparing, BuildPhase::building,
                                               BuildLogLine{"Compiling Shop"}, BuildLogLine{"Linked Shop"},
                                               BuildPhase::resolvingArtifact, artifact}));
    ASSERT_EQ(run.runner->requests.size(), 2u);
    const ProcessRequest& build = run.runner->requests[0];
    EXPECT_EQ(build.arguments(),
              (std::vector<std::string>{"xcodebuild", "-workspace", workspace.string(), "-scheme", "Shop",
                                        "-configuration", "Debug", "-destination", "id=SIM-1", "-sdk",
                                        "iphonesimulator", "build"}));
    EXPECT_EQ(*build.currentDirectory, run.tree.root().string());
    EXPECT_EQ(build.timeout, 1800);
    EXPECT_EQ(run.runner->requests[1].arguments().back(), "-json");
    EXPECT_TRUE(handle.completion.isSettled());
    EXPECT_FALSE(run.gate.occupied());
}

TEST(BuildServiceRun, AGradleModuleBuildsInstallsAndLaunches) {
    RunFixture run;
    run.tree.write("gradlew");
    run.tree.write(
        "app/build/outputs/apk/debug/output-metadata.json",
        R"({"artifactType":{"type":"APK"},"variantName":"debug","elements":[{"outputFile":"app-debug.apk","filters":[]}]})");
    const fs::path apk = run.tree.write("app/build/outputs/apk/debug/app-debug.apk", "PK");
    const fs::path aapt = run.tree.write("sdk/build-tools/35.0.0/aapt2", "#!/bin/sh\n");
    ::chmod(aapt.c_str(), 0755);
    run.answer = [&](const ProcessRequest& request) {
        if (has(request, "badging")) {
            return ProcessOutput{"package: name='com.example.shop' versionCode='1'\n", "", 0};
        }
        if (has(request, "install")) {
            return ProcessOutput{"Performing Streamed Install\nSuccess\n", "", 0};
        }
        if (has(request, "monkey")) {
            return ProcessOutput{"Events injected: 1\n", "", 0};
        }
        return ProcessOutput{"> Task :app:assembleDebug\n", "", 0};
    };
    const BuildProject project{run.tree.root(), BuildProject::Kind::gradle, {":app"}, std::nullopt};
    const auto emulator = ManagedPlatform::android("emulator-5554");
    auto [events, failure] = run.consume(run.service().startRun(
        run.context.get_executor(), project, std::nullopt, ":app", emulator, true, run.gate));
    ASSERT_FALSE(failure) << descriptionOf(failure);
    EXPECT_EQ(events,
              (std::vector<BuildEvent>{
                  BuildPhase::preparing, BuildPhase::building, BuildLogLine{"> Task :app:assembleDebug"},
                  BuildPhase::resolvingArtifact, BuildPhase::installing, BuildPhase::launching,
                  BuildArtifact{fs::canonical(apk), "com.example.shop", emulator}}));
    const ProcessRequest& gradle = run.runner->requests.at(0);
    EXPECT_EQ(gradle.executable(), (run.tree / "gradlew").string());
    EXPECT_EQ(gradle.arguments(), std::vector<std::string>{":app:assembleDebug"});
    EXPECT_EQ(gradle.environment->at("JAVA_HOME"), "/jdk");
    EXPECT_EQ(gradle.environment->at("ANDROID_HOME"), (run.tree / "sdk").string());
    EXPECT_EQ(run.runner->requests.size(), 4u); // gradlew, aapt2, install, launch
}

TEST(BuildServiceRun, RefusalsComeBeforeAnyEventOrRightAfterPreparing) {
    const BuildProject xcode{
        "/p/Shop.xcodeproj", BuildProject::Kind::xcodeProject, {"Shop", "-x"}, std::nullopt};
    const BuildProject gradle{"/p", BuildProject::Kind::gradle, {":app"}, std::nullopt};
    BuildProject unavailable = gradle;
    unavailable.unavailableReason =
        "Android native project or Gradle wrapper is missing; generate it before building";
    const auto simulator = ManagedPlatform::iOSSimulator("SIM-1");
    const auto emulator = ManagedPlatform::android("emulator-5554");
    const std::string choose = "Choose a detected scheme or application module";
    struct Case {
        const char* name;
        BuildProject project;
        std::optional<std::string> scheme;
        std::optional<std::string> module;
        ManagedPlatform platform;
        bool prepared;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"not available", unavailable, std::nullopt, ":app", emulator, false, *unavailable.unavailableReason},
        {"a scheme and a module", xcode, "Shop", ":app", simulator, false, choose},
        {"a scheme that was not detected", xcode, "Other", std::nullopt, simulator, false, choose},
        {"a scheme like an option", xcode, "-x", std::nullopt, simulator, false, choose},
        {"Xcode for Android", xcode, "Shop", std::nullopt, emulator, true, "Xcode requires an Apple target"},
        {"Gradle for a simulator", gradle, std::nullopt, ":app", simulator, true,
         "Gradle requires an Android target"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        RunFixture run;
        run.answer = [](const ProcessRequest&) { return ProcessOutput{}; };
        auto [events, failure] = run.consume(run.service().startRun(
            run.context.get_executor(), row.project, row.scheme, row.module, row.platform, true, run.gate));
        EXPECT_EQ(events,
                  row.prepared ? std::vector<BuildEvent>{BuildPhase::preparing} : std::vector<BuildEvent>{});
        EXPECT_EQ(descriptionOf(failure), row.failure);
        EXPECT_TRUE(run.runner->requests.empty());
        EXPECT_FALSE(run.gate.occupied());
    }
}

TEST(BuildServiceRun, AStoppedRunLeavesTheGateAndSaysWhetherTheDeviceWasLeftMidWay) {
    RunFixture run;
    run.answer = [](const ProcessRequest&) { return ProcessOutput{}; };
    const BuildProject gradle{run.tree.root(), BuildProject::Kind::gradle, {":app"}, std::nullopt};
    const auto emulator = ManagedPlatform::android("emulator-5554");

    // Stopped while it waits its turn: it never starts, and the next caller gets the gate.
    BuildSerialGate::Hold build = [&] {
        auto hold = boost::asio::co_spawn(run.context, run.gate.hold(), boost::asio::use_future);
        run.context.run();
        return hold.get();
    }();
    BuildRun waiting = run.service().startRun(run.context.get_executor(), gradle, std::nullopt, ":app",
                                              emulator, true, run.gate);
    run.context.restart();
    run.context.poll();
    EXPECT_EQ(run.gate.waiting(), 1u);
    waiting.cancel();
    run.context.restart();
    run.context.run();
    EXPECT_EQ(run.gate.waiting(), 0u);
    std::optional<BuildCompletion> stopped;
    waiting.completion.whenSettled([&](const BuildCompletion& value) { stopped = value; });
    EXPECT_EQ(stopped, BuildCompletion{false});
    EXPECT_TRUE(run.runner->requests.empty());
    build.release();
    EXPECT_FALSE(run.gate.occupied());

    // An installer that refuses leaves the device as it was; one that times out leaves it unknown.
    run.tree.write(
        "app/build/outputs/apk/debug/output-metadata.json",
        R"({"artifactType":{"type":"APK"},"applicationId":"com.example.shop","variantName":"debug","elements":[{"outputFile":"a.apk","filters":[]}]})");
    run.tree.write("app/build/outputs/apk/debug/a.apk", "PK");
    run.answer = [](const ProcessRequest& request) -> ProcessOutput {
        if (has(request, "install")) {
            throw DeviceManagementError::commandFailed("/sdk/platform-tools/adb", 1,
                                                       "INSTALL_FAILED_OLDER_SDK");
        }
        return ProcessOutput{};
    };
    BuildRun refused = run.service().startRun(run.context.get_executor(), gradle, std::nullopt, ":app",
                                              emulator, true, run.gate);
    EXPECT_EQ(descriptionOf(run.consume(refused).second), "adb exited 1: INSTALL_FAILED_OLDER_SDK");
    std::optional<BuildCompletion> unchanged;
    refused.completion.whenSettled([&](const BuildCompletion& value) { unchanged = value; });
    EXPECT_EQ(unchanged, BuildCompletion{false});

    run.answer = [](const ProcessRequest& request) -> ProcessOutput {
        if (has(request, "install")) {
            throw DeviceManagementError::timeout();
        }
        return ProcessOutput{};
    };
    BuildRun timedOut = run.service().startRun(run.context.get_executor(), gradle, std::nullopt, ":app",
                                               emulator, true, run.gate);
    auto [events, failure] = run.consume(timedOut);
    EXPECT_EQ(descriptionOf(failure), "The command timed out.");
    EXPECT_EQ(events.back(), BuildEvent(BuildPhase::installing));
    std::optional<BuildCompletion> completion;
    timedOut.completion.whenSettled([&](const BuildCompletion& value) { completion = value; });
    EXPECT_EQ(completion, BuildCompletion{true});
    EXPECT_FALSE(run.gate.occupied());
}

} // namespace
} // namespace obrisk
