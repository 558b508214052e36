// A Gradle project built for real: its wrapper (a stand-in that packages a debug APK with Debian's
// aapt) runs through the system process runner, and the package name comes from the stand-in
// SDK's aapt badging dump.

#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"

#include "BuildFixtures.h"
#include "ErrorSupport.h"
#include "StandInTool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

const fs::path fixtureProject = fs::path(OBRISK_SOURCE_DIR) / "tests/DeviceManagement/fixtures/GradleShop";
const fs::path standInSDK = fs::path(OBRISK_BIN_DIR).parent_path() / "testbed" / "Android" / "Sdk";

// One copy of the fixture project with the means to build it. Working on a copy keeps build output
// and the .cue files out of the source tree. `tree` has to be declared before `project`, whose
// initialiser uses it.
struct FixtureBuild {
    ProjectTree tree;
    fs::path project = tree / "GradleShop";
    boost::asio::io_context context;

    FixtureBuild() { fs::copy(fixtureProject, project, fs::copy_options::recursive); }

    // Uses the real process runner with a JAVA_HOME and PATH of its own choosing.
    BuildService service() const {
        ToolPaths tools({}, "/nonexistent-home");
        tools.adb = standInSDK / "platform-tools/adb";
        return BuildService(std::make_shared<SystemProcessRunner>(), tools,
                            {{"JAVA_HOME", "/usr/lib/jvm/default-java"}, {"PATH", "/usr/bin:/bin"}});
    }

    // Runs one build to its end and returns the events seen along with the error that ended it, or
    // null. With `stop` given, the build is stopped from the consumer's side at its first task
    // line.
    std::pair<std::vector<BuildEvent>, std::exception_ptr> build(const BuildProject& detected,
                                                                 std::stop_source* stop = nullptr) {
        // The service is a temporary that is gone after this statement, so the run must be able to
        // carry on without it.
        BuildRun run = service().startRun(context.get_executor(), detected, std::nullopt, ":app",
                                          ManagedPlatform::android("emulator-5554"), false);
        std::vector<BuildEvent> seen;
        // The closure needs a name: the coroutine reads its captures through it until
        // `context.run()` returns.
        auto take = [&]() -> boost::asio::awaitable<void> {
            while (auto event = co_await run.events->next(stop ? stop->get_token() : std::stop_token())) {
                seen.push_back(std::move(*event));
                // Waiting for a task line proves that the wrapper is running before it is stopped.
                // The request takes effect at the following call to `next`, which receives the
                // same token.
                if (stop && std::holds_alternative<BuildLogLine>(seen.back()) &&
                    std::get<BuildLogLine>(seen.back()).text.starts_with("> Task")) {
                    stop->request_stop();
                }
            }
        };
        auto done = boost::asio::co_spawn(context, take(), boost::asio::use_future);
        context.run();
        std::exception_ptr failure;
        // The future rethrows what ended the consumer. Catching it here keeps the events that came
        // before.
        try {
            done.get();
        } catch (...) {
            failure = std::current_exception();
        }
        return {seen, failure};
    }
};

TEST(BuildFixtureProject, TheWrapperBuildsARealAPKWhosePackageAaptReads) {
    FixtureBuild fixture;
    const auto found = runToEnd(fixture.service().detect(fixture.project));
    // Asserted, because the build below uses `found[0]`.
    ASSERT_EQ(found, (std::vector<BuildProject>{
                         {fixture.project, BuildProject::Kind::gradle, {":app"}, std::nullopt}}));
    auto [events, failure] = fixture.build(found[0]);
    ASSERT_FALSE(failure);
    EXPECT_EQ(events.front(), BuildEvent(BuildPhase::preparing));
    EXPECT_NE(std::find(events.begin(), events.end(), BuildEvent(BuildLogLine{"BUILD SUCCESSFUL"})),
              events.end());
    // The artifact has to be the very last event; with any other type there `std::get` throws and
    // the test fails.
    const auto& artifact = std::get<BuildArtifact>(events.back());
    EXPECT_EQ(artifact.identifier, "com.example.shop");
    // The reported path has its links resolved, hence the canonical form on this side.
    EXPECT_EQ(artifact.file, fs::canonical(fixture.project / "app/build/outputs/apk/debug/app-debug.apk"));
}

TEST(BuildFixtureProject, AFailingOrStoppedWrapperEndsTheRun) {
    FixtureBuild failing;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the wrapper starts.
    std::ofstream(failing.project / ".cue") << "fail";
    const BuildProject project{failing.project, BuildProject::Kind::gradle, {":app"}, std::nullopt};
    auto [events, failure] = failing.build(project);
    ASSERT_TRUE(failure);
    try {
        // Thrown again to reach its type. An error of another type escapes the handler and fails
        // the test.
        std::rethrow_exception(failure);
    } catch (const DeviceManagementError& error) {
        EXPECT_EQ(error.kind(), DeviceManagementError::Kind::commandFailed);
        EXPECT_EQ(error.errorDescription(), "gradlew exited 1: FAILURE: Build failed with an exception.\n");
    }

    FixtureBuild hanging;
    std::ofstream(hanging.project / ".cue") << "hang";
    std::stop_source stop;
    // Built by hand, so the test goes straight to the build without detection.
    const BuildProject stuck{hanging.project, BuildProject::Kind::gradle, {":app"}, std::nullopt};
    auto [seen, stopped] = hanging.build(stuck, &stop);
    EXPECT_TRUE(isCancellation(stopped));
    // Nothing is taken after the line that triggered the stop.
    EXPECT_EQ(seen.back(), BuildEvent(BuildLogLine{"> Task :app:assembleDebug"}));
}

} // namespace
} // namespace obrisk
