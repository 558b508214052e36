/*
 * Checks the buffer that carries a build's events from the producer to a waiting consumer, and the
 * environment handed to Gradle. Events go in through `yield` and `yieldLine` and come out in order
 * from `next`, until `finish` or a stop by the consumer ends the stream. Either ending calls the
 * function given to the constructor, once, and whatever is yielded afterwards is ignored. The last
 * test covers task names, the search for a JDK and the order of PATH.
 */
#include "DeviceManagement/BuildEventBuffer.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/GradleEnvironment.h"
#include "Runtime/Cancellation.h"

#include "BuildFixtures.h"
#include "ErrorSupport.h"
#include "StandInTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

// Takes every event until the end; the error the run ended with, if any, is left in `failure`.
std::vector<BuildEvent> drain(BuildEventBuffer& events, std::exception_ptr* failure = nullptr) {
    std::vector<BuildEvent> taken;
    // Events taken before an error are kept, so a caller that passes `failure` gets both.
    try {
        // The coroutine uses the captures of this unnamed lambda, which lives until the end of the
        // full expression and so for as long as `runToEnd` runs.
        runToEnd([&]() -> boost::asio::awaitable<void> {
            while (auto event = co_await events.next()) {
                taken.push_back(std::move(*event));
            }
        }());
    } catch (...) {
        // Without a place to leave the error it is thrown on, so an unexpected failure cannot pass
        // as a normal end.
        if (!failure) {
            throw;
        }
        *failure = std::current_exception();
    }
    return taken;
}

TEST(BuildEventBuffer, AFloodOfLinesNeverCostsAPhaseOrTheArtifact) {
    int terminated = 0;
    BuildEventBuffer events([&] { ++terminated; });
    events.yield(BuildPhase::preparing);
    events.yield(BuildPhase::building);
    // In all 1001 lines and 6 other events are yielded, 1007 together, and nothing is taken until
    // the end, so the buffer has to overflow.
    for (int i = 0; i < 1000; ++i) {
        events.yieldLine("line " + std::to_string(i));
    }
    events.yieldLine(std::string(5000, 'x'));
    events.yield(BuildPhase::resolvingArtifact);
    events.yield(BuildPhase::installing);
    events.yield(BuildPhase::launching);
    const BuildArtifact artifact{"/p/app.apk", "com.example.shop", ManagedPlatform::android("emulator-5554")};
    events.yield(artifact);
    events.finish();
    EXPECT_EQ(terminated, 1);
    // Were this accepted, it would shift the last four events compared below.
    events.yield(BuildLogLine{"after the end"});

    const auto taken = drain(events);
    ASSERT_EQ(taken.size(), BuildEventBuffer::capacity);
    EXPECT_EQ(events.droppedLines(), 1001 + 6 - BuildEventBuffer::capacity);
    EXPECT_EQ(taken[0], BuildEvent(BuildPhase::preparing));
    EXPECT_EQ(taken[1], BuildEvent(BuildPhase::building));
    EXPECT_EQ(taken[2], BuildEvent(BuildLogLine{"line " + std::to_string(1000 - 249)})); // the newest lines
    // The line of 5000 characters is stored cut to 4096.
    EXPECT_EQ(std::get<BuildLogLine>(taken[251]).text, std::string(4096, 'x'));
    EXPECT_EQ(std::vector<BuildEvent>(taken.end() - 4, taken.end()),
              (std::vector<BuildEvent>{BuildPhase::resolvingArtifact, BuildPhase::installing,
                                       BuildPhase::launching, artifact}));
}

TEST(BuildEventBuffer, AWaitingConsumerIsWokenAndItsStopStopsTheRun) {
    boost::asio::io_context context;
    int terminated = 0;
    BuildEventBuffer events([&] { ++terminated; });
    std::vector<BuildEvent> taken;
    auto consume = [&]() -> boost::asio::awaitable<void> {
        while (auto event = co_await events.next()) {
            taken.push_back(std::move(*event));
        }
    };
    auto consumer = boost::asio::co_spawn(context, consume(), boost::asio::use_future);
    // `co_spawn` only queues the consumer. This poll starts it and lets it suspend in `next`, so
    // that the following yield has to wake it.
    context.poll();
    events.yield(BuildPhase::preparing);
    // An io_context that has run out of work stays stopped, and a later poll or run returns at
    // once until `restart` is called.
    context.restart();
    context.poll();
    EXPECT_EQ(taken, std::vector<BuildEvent>{BuildPhase::preparing});
    events.finish(std::make_exception_ptr(DeviceManagementError::timeout()));
    context.restart();
    context.run();
    // The error given to `finish` travels through `next` and the consumer into the future.
    EXPECT_EQ(failureOf([&] { consumer.get(); }), DeviceManagementError::timeout());
    EXPECT_EQ(terminated, 1);

    // A consumer that gives up while waiting stops the run once; the producer is then ignored.
    BuildEventBuffer stopped([&] { ++terminated; });
    std::stop_source stop;
    auto waiting = boost::asio::co_spawn(context, stopped.next(stop.get_token()), boost::asio::use_future);
    context.restart();
    context.poll();
    // The consumer is already suspended here, so the stop has to wake it as well.
    stop.request_stop();
    context.restart();
    context.run();
    EXPECT_THROW(waiting.get(), Cancelled);
    // The counter is shared with the first buffer, so 2 means one call for each.
    EXPECT_EQ(terminated, 2);
    stopped.yield(BuildPhase::building);
    stopped.finish();
    EXPECT_EQ(terminated, 2);
    std::exception_ptr failure;
    // The stop stays the stream's ending: a later reader gets neither the ignored phase nor the
    // clean end from `finish`, but the cancellation.
    EXPECT_TRUE(drain(stopped, &failure).empty());
    EXPECT_TRUE(isCancellation(failure));
}

TEST(GradleEnvironment, JavaHomeAndTheSDKComeFirstOnThePath) {
    EXPECT_EQ(gradleTaskName(":app"), ":app:assembleDebug");
    EXPECT_EQ(gradleTaskName(":feature:login"), ":feature:login:assembleDebug");
    // The root project's name is already a colon, and simply appending would give
    // "::assembleDebug".
    EXPECT_EQ(gradleTaskName(":"), ":assembleDebug");

    ProjectTree tree;
    ToolPaths tools({}, "/nonexistent-home");
    // The SDK is the folder two levels above adb. The file itself is not created, so only its path
    // is used.
    tools.adb = tree / "sdk/platform-tools/adb";
    const std::string sdk = (tree / "sdk").string();
    // Set, even empty, JAVA_HOME is passed on as it is; ANDROID_HOME is always the SDK of adb.
    auto environment = gradleEnvironment(
        {{"JAVA_HOME", ""}, {"ANDROID_HOME", "/elsewhere"}, {"PATH", "/opt/bin"}, {"LANG", "C.UTF-8"}},
        tools);
    EXPECT_EQ(environment["JAVA_HOME"], "");
    EXPECT_EQ(environment["ANDROID_HOME"], sdk);
    // The order is JAVA_HOME/bin, platform-tools, the caller's PATH, then the system folders. An
    // empty JAVA_HOME therefore leaves a bare "/bin" in front.
    EXPECT_EQ(environment["PATH"], "/bin:" + sdk + "/platform-tools:/opt/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(environment["LANG"], "C.UTF-8");

    // Without it: the JDK that javac on PATH resolves to, through links.
    const fs::path javac = tree.write("jvm/jdk-21/bin/javac", "#!/bin/sh\n");
    ::chmod(javac.c_str(), 0755);
    tree.folder("links");
    fs::create_symlink(javac, tree / "links/javac");
    // The first two entries lead to no javac, and the search must go on past them to the third.
    const std::string path = "relative:" + (tree / "empty").string() + ":" + (tree / "links").string();
    // The link resolves to jvm/jdk-21/bin/javac, and the home is two levels above that file, not
    // above the link.
    EXPECT_EQ(javaHome({{"PATH", path}}, tree / "none"), (tree / "jvm/jdk-21").string());
    EXPECT_EQ(gradleEnvironment({{"PATH", path}}, tools, tree / "none")["PATH"],
              (tree / "jvm/jdk-21").string() + "/bin:" + sdk + "/platform-tools:" + path +
                  ":/usr/bin:/bin:/usr/sbin:/sbin");
    // With no PATH to search, the second argument is the answer if that folder exists. If both
    // fail, as below, the error is `unsupported`.
    EXPECT_EQ(javaHome({}, tree / "jvm"), (tree / "jvm").string());
    EXPECT_EQ(failureOf([&] {
                  javaHome({{"PATH", (tree / "empty").string()}}, tree / "none");
              }).kind(),
              DeviceManagementError::Kind::unsupported);
}

} // namespace
} // namespace obrisk
