#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/Tools.h"
#include "Runtime/ChildProcess.h"

#include "App/Model/ModelFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using modeltest::await;
using modeltest::writeScript;

struct ToolsTest : ::testing::Test {
    modeltest::FakeTools fake;
    VirtualClock clock;
    LoopMainExecutor main;
    Tools tools{fake.paths(), clock};

    std::filesystem::path script(const std::string& name, const std::string& body) {
        auto path = fake.root / name;
        writeScript(path, body);
        return path;
    }

    std::string run(const std::filesystem::path& path, std::vector<std::string> arguments = {},
                    std::optional<Tools::Environment> environment = std::nullopt,
                    Clock::Duration timeout = 30s) {
        return await(main, tools.run(path, std::move(arguments), timeout, std::move(environment)));
    }

    Tools::Failure failureOf(const std::filesystem::path& path) {
        try {
            run(path);
        } catch (const Tools::Failure& failure) {
            return failure;
        }
        throw std::runtime_error("the run did not fail");
    }

    // Starts a run and lets the test move the clock while it goes on.
    struct Pending {
        bool done = false;
        std::optional<std::string> output;
        std::exception_ptr error;
    };
    std::shared_ptr<Pending> start(const std::filesystem::path& path, Clock::Duration timeout,
                                   std::stop_token stop = {}) {
        auto pending = std::make_shared<Pending>();
        boost::asio::co_spawn(main.executor(), tools.run(path, {}, timeout, std::nullopt, stop),
                              [pending](std::exception_ptr error, std::string output) {
                                  pending->error = error;
                                  if (!error) {
                                      pending->output = std::move(output);
                                  }
                                  pending->done = true;
                              });
        return pending;
    }

    // Runs the loop until `count` sleepers wait on the clock.
    bool sleepers(std::size_t count) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             clock.sleeperCount() < count && std::chrono::steady_clock::now() < until;) {
            main.poll();
            std::this_thread::sleep_for(5ms);
        }
        return clock.sleeperCount() >= count;
    }

    // Runs the loop (which starts the child) until the child has left its marker.
    bool appears(const std::filesystem::path& marker) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             !std::filesystem::exists(marker) && std::chrono::steady_clock::now() < until;) {
            main.poll();
            std::this_thread::sleep_for(10ms);
        }
        return std::filesystem::exists(marker);
    }
};

TEST_F(ToolsTest, MissingOrNotExecutableToolFailsAtOnceNamingItsPath) {
    auto plain = fake.root / "not-executable";
    modeltest::writeFile(plain, "#!/bin/sh\necho hi\n");
    for (const auto& path : {fake.root / "missing", plain, fake.root}) {
        SCOPED_TRACE(path.string());
        try {
            run(path);
            ADD_FAILURE() << "ran";
        } catch (const BackendFailure& failure) {
            EXPECT_EQ(failure.kind(), BackendFailure::Kind::unavailable);
            EXPECT_EQ(failure.message(), path.string() + " is not installed.");
        }
    }
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(ToolsTest, StatusOtherThanZeroCarriesStandardErrorThenStandardOutput) {
    auto tool = script("stamp", "printf 'out'; printf 'err' >&2; printf '2' ; printf ' more' >&2; exit 3\n");
    Tools::Failure failure = failureOf(tool);
    EXPECT_EQ(failure.tool(), "stamp");
    EXPECT_EQ(failure.status(), 3);
    EXPECT_EQ(failure.output(), "err moreout2");
    EXPECT_FALSE(failure.wasSignalled());
    EXPECT_EQ(failure.message(), "stamp exited 3: err moreout2");

    // Standard error alone and a status of 0: an empty answer.
    EXPECT_EQ(run(script("quiet", "echo warning >&2\n")), "");
    EXPECT_EQ(clock.sleeperCount(), 0u) << "a run that ended leaves no timer behind";
}

TEST_F(ToolsTest, MessageKeepsFourHundredCharactersWhileTheOutputStaysWhole) {
    // 450 two-byte characters and a combining accent on the 400th: characters, not bytes, count.
    std::string body = "i=0; while [ $i -lt 399 ]; do printf '\\303\\251'; i=$((i+1)); done\n"
                       "printf 'e\\314\\201'\n"
                       "i=0; while [ $i -lt 50 ]; do printf '\\303\\251'; i=$((i+1)); done\nexit 1\n";
    Tools::Failure failure = failureOf(script("long", body));
    std::string cut = failure.message().substr(std::string("long exited 1: ").size());
    std::string expected;
    for (int i = 0; i < 399; ++i) {
        expected += "\xC3\xA9";
    }
    expected += "e\xCC\x81";
    EXPECT_EQ(cut, expected);
    EXPECT_EQ(failure.output().size(), 449u * 2 + 3);
}

TEST_F(ToolsTest, ChildIgnoringTerminationIsKilledTwoSecondsAfterItsTimeOut) {
    auto marker = fake.root / "trapped";
    auto tool =
        script("stubborn", "trap '' TERM\ntouch '" + marker.string() + "'\nwhile :; do sleep 1; done\n");
    auto pending = start(tool, 5s);
    ASSERT_TRUE(appears(marker));
    ASSERT_TRUE(sleepers(1));
    clock.advance(5s); // SIGTERM, ignored
    main.runUntil([&] { return pending->done; }, 300ms);
    EXPECT_FALSE(pending->done);
    clock.advance(1999ms);
    main.runUntil([&] { return pending->done; }, 200ms);
    EXPECT_FALSE(pending->done);
    clock.advance(1ms); // SIGKILL
    ASSERT_TRUE(main.runUntil([&] { return pending->done; }));
    try {
        std::rethrow_exception(pending->error);
    } catch (const Tools::Failure& failure) {
        EXPECT_EQ(failure.status(), SIGKILL);
        EXPECT_TRUE(failure.wasSignalled());
    }
}

TEST_F(ToolsTest, CancelledCallerGetsTheTerminatedChildsFailure) {
    auto marker = fake.root / "sleeping";
    auto tool = script("sleeper", "touch '" + marker.string() + "'\nexec sleep 30\n");
    std::stop_source stop;
    auto pending = start(tool, 60s, stop.get_token());
    ASSERT_TRUE(appears(marker));
    stop.request_stop();
    ASSERT_TRUE(main.runUntil([&] { return pending->done; }));
    try {
        std::rethrow_exception(pending->error);
    } catch (const Tools::Failure& failure) {
        EXPECT_EQ(failure.status(), SIGTERM);
        EXPECT_TRUE(failure.wasSignalled());
    }
}

TEST_F(ToolsTest, BothStreamsAreDrainedWhileTheChildRuns) {
    // Ten megabytes on standard error first: a runner reading one stream at a time would stall.
    auto tool = script("flood", "head -c 10000000 /dev/zero | tr '\\0' e >&2\n"
                                "head -c 10000000 /dev/zero | tr '\\0' o\nexit 4\n");
    Tools::Failure failure = failureOf(tool);
    ASSERT_EQ(failure.output().size(), 20000000u);
    EXPECT_EQ(failure.output().find_first_not_of('e'), 10000000u);
    EXPECT_EQ(failure.output().find_first_not_of('o', 10000000), std::string::npos);
}

TEST_F(ToolsTest, DescendantKeepingThePipesOpenDoesNotHoldTheCaller) {
    auto pidFile = fake.root / "descendant";
    auto tool = script("forks", "sleep 60 &\necho $! > '" + pidFile.string() + "'\necho done\n");
    auto pending = start(tool, 30s);
    ASSERT_TRUE(sleepers(2)); // the time-out and the drain window after the exit
    clock.advance(ChildProcess::drainWindow);
    ASSERT_TRUE(main.runUntil([&] { return pending->done; }));
    EXPECT_FALSE(pending->error);
    EXPECT_EQ(pending->output, "done\n");
    ::kill(std::stoi(modeltest::readFile(pidFile)), SIGKILL);
}

TEST_F(ToolsTest, GivenVariablesAreAddedToTheInheritedEnvironment) {
    auto tool = script("env", "printf '%s|%s|%s' \"$OBRISK_TOOL_TEST\" \"$HOME\" \"${PATH:+path}\"\n");
    EXPECT_EQ(run(tool, {}, Tools::Environment{{"OBRISK_TOOL_TEST", "given"}, {"HOME", "/elsewhere"}}),
              "given|/elsewhere|path");
    EXPECT_EQ(run(tool), std::string("|") + std::getenv("HOME") + "|path");
}

TEST_F(ToolsTest, OnlyTheSDKsDebugBridgeGetsItsArgumentsRewritten) {
    std::string echo = "printf '%s ' \"$@\"\n";
    writeScript(fake.adb, echo);
    auto other = script("adb", echo);
    tools.setAdbRewrite([](std::vector<std::string> arguments) {
        if (arguments.size() >= 2 && arguments[0] == "-s" && arguments[1] == "R5") {
            arguments[1] = "adb-R5._adb-tls-connect._tcp";
        }
        return arguments;
    });
    EXPECT_EQ(run(fake.adb, {"-s", "R5", "shell", "true"}), "-s adb-R5._adb-tls-connect._tcp shell true ");
    EXPECT_EQ(run(other, {"-s", "R5", "shell", "true"}), "-s R5 shell true ");
    EXPECT_EQ(run(fake.adb, {"devices"}), "devices ");
}

} // namespace
} // namespace obrisk
