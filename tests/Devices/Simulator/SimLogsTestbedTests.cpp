#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Controller/SimLogs.h"
#include "LogMessages.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"
#include "SimTestbedTools.h"
#include "StoppedWhileWaiting.h"
#include "TestbedBoot.h"
#include "TestbedLog.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

template <class T>
T runOn(boost::asio::awaitable<T> call) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(call), boost::asio::use_future);
    io.run();
    return result.get();
}

struct SimLogsTestbed : ::testing::Test {
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Log Phone");
    std::filesystem::path simctl = testbed::TestbedHarness::developerFolder() / "usr/bin/simctl";
    std::atomic<int> shows{0};
    SimToolRun run;

    SimLogsTestbed() {
        // The stream child finds the private set as the app's children do, through the environment.
        for (const auto& [name, value] : harness.environment()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        run = [this, inner = testbedToolRun()](std::filesystem::path tool, std::vector<std::string> arguments,
                                               Clock::Duration timeout) {
            ++shows;
            return inner(std::move(tool), std::move(arguments), timeout);
        };
    }
    void log(const std::string& message, const std::string& image = "/data/Notes.app/Notes") {
        testbed::TestbedLog::append(device.logFile(), {.process = image, .pid = 7, .message = message});
    }
    // Queries until the newest row is `message`, as the stream takes a moment to deliver.
    std::vector<ControlLogLine> until(SimLogs& logs, const std::string& message) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            auto rows = runOn(logs.query(std::nullopt, std::nullopt, 50));
            if (!rows.empty() && rows.back().message == message) {
                return rows;
            }
            std::this_thread::sleep_for(25ms);
        }
        ADD_FAILURE() << "the stream never delivered " << message;
        return {};
    }
};

TEST_F(SimLogsTestbed, TheFirstQueryBacksFillsThenTheStreamServesAlone) {
    log("before the stream");
    auto logs = SimLogs::make(device.udid, simctl, run);
    auto first = runOn(logs->query(std::nullopt, std::nullopt, 50));
    EXPECT_EQ(shows.load(), 1);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().message, "before the stream");
    EXPECT_EQ(first.back().process, "Notes");

    std::this_thread::sleep_for(1100ms); // a line clearly after the stream's start
    log("during the stream");
    auto later = until(*logs, "during the stream");
    for (const auto& row : later) {
        EXPECT_NE(row.message, "before the stream"); // no history again
    }
    EXPECT_EQ(shows.load(), 1);

    // Enough buffered rows, or a since after the stream's start: no history run either.
    runOn(logs->query(std::nullopt, std::nullopt, 1));
    runOn(logs->query(std::chrono::system_clock::now(), std::nullopt, 50));
    EXPECT_EQ(shows.load(), 1);

    // A since before the start fetches that stretch, filtered by the app.
    log("from another app", "/data/Other.app/Other");
    auto since =
        runOn(logs->query(std::chrono::system_clock::now() - 1h, std::string("/data/Notes.app"), 50));
    auto notes = messages(since);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "before the stream"), notes.end());
    EXPECT_EQ(notes.back(), "during the stream");
    for (const auto& row : since) {
        EXPECT_EQ(row.process, "Notes");
    }
    EXPECT_EQ(shows.load(), 2);

    EXPECT_TRUE(runOn(logs->stop()));
    try {
        runOn(logs->query(std::nullopt, std::nullopt, 50));
        FAIL() << "a query after stop must fail";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
        EXPECT_STREQ(error.what(), "This device's session has ended.");
    }
}

TEST_F(SimLogsTestbed, TwoFirstQueriesStartOneStream) {
    auto logs = SimLogs::make(device.udid, simctl, run);
    std::thread other([&] { runOn(logs->query(std::nullopt, std::nullopt, 5)); });
    runOn(logs->query(std::nullopt, std::nullopt, 5));
    other.join();
    EXPECT_EQ(shows.load(), 1); // only the query that started the stream fetched history
    EXPECT_TRUE(runOn(logs->stop()));
}

TEST_F(SimLogsTestbed, ClipboardTextGoesInOnStandardInputAndFailuresNameTheTool) {
    runOn(SimTool::write("line one\nline two", simctl, {"pbcopy", device.udid}));
    EXPECT_EQ(runOn(run(simctl, {"pbpaste", device.udid}, 10s)), "line one\nline two");
    try {
        runOn(SimTool::write("x", simctl, {"pbcopy", "00000000-0000-0000-0000-000000000000"}));
        FAIL() << "an unknown device must fail";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
        EXPECT_STREQ(error.what(), "simctl pbcopy exited 148.");
    }
}

// A caller that leaves while the control tool has the text takes the tool down: the write ends with
// Cancelled at once, not when the tool would have exited.
TEST(SimTool, AStopEndsTheToolTheClipboardWaitsOn) {
    PrivateFolder folder("sim-tool");
    const std::filesystem::path waiting = folder.path() / "waiting";
    const std::filesystem::path tool = folder.path() / "simctl";
    std::ofstream(tool) << "#!/bin/sh\ntouch '" << waiting.string() << "'\nexec sleep 300\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    EXPECT_THROW(testing::stoppedWhileWaiting(
                     [&](std::stop_token stop) {
                         return SimTool::write("text", tool, {"pbcopy", "udid"}, std::move(stop));
                     },
                     [&] { return testing::eventually([&] { return std::filesystem::exists(waiting); }); }),
                 Cancelled);
}

} // namespace
} // namespace obrisk
