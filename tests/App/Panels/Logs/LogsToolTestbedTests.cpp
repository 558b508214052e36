// The log viewer's tool over real device logs: the testbed simulator's log stream through the simctl
// stand-in, and the testbed Android device's logcat through the real debug bridge, each read the way
// the device controllers answer logs(since:app:limit:). The phone's Chatter app writes the lines: its
// steady lines reach the tool, a burst of 3,000 lines in one millisecond is taken whole without
// stalling the poll, and the lines of two writers that reach logcat out of time order are all kept.

#include "AdbdBridge.h"
#include "App/Panels/Logs/LogsTool.h"
#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Devices/Android/Controller/AndroidLogs.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Common/Tools.h"
#include "Devices/Simulator/Controller/SimLogs.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"
#include "SpawnedChild.h"
#include "TestbedBoot.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include <unistd.h>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;

using Fetch = std::function<boost::asio::awaitable<std::vector<ControlLogLine>>(
    std::optional<LogsSource::Date>, std::int64_t)>;

// The shown device, its stage visible, its lines from `read`; every batch is kept for the checks.
struct ReadingSource final : LogsSource {
    Fetch read;
    bool stageVisible = true;
    std::vector<std::vector<ControlLogLine>> batches;

    std::optional<std::string> selectedID() const override { return "testbed"; }
    // The tool itself never reads the live key; the panel does.
    std::optional<std::string> liveKey() const override { return selectedID(); }
    Subscription observeLiveKey(std::function<void()>) const override { return {}; }
    bool isStageVisible() const override { return stageVisible; }
    std::optional<std::string> unsupportedReason() const override { return std::nullopt; }
    std::shared_ptr<DeviceController> selectedController() const override { return nullptr; }
    boost::asio::awaitable<std::vector<ControlLogLine>>
    fetch(std::optional<Date> since, std::optional<std::string>, std::int64_t limit) override {
        std::vector<ControlLogLine> lines = co_await read(since, limit);
        batches.push_back(lines);
        co_return lines;
    }
};

// The logs tool on this thread's main loop, polling every app's lines of one real device log.
struct PollingTool {
    LoopMainExecutor main;
    MemorySettings settings;
    std::shared_ptr<ReadingSource> source = std::make_shared<ReadingSource>();
    std::shared_ptr<LogsTool> tool = std::make_shared<LogsTool>(main, settings);
    MainTask running;

    explicit PollingTool(Fetch read) {
        source->read = std::move(read);
        tool->bind(source);
        running = tool->startRun();
        EXPECT_TRUE(main.runUntil([&] { return tool->deviceID().has_value(); }, 10s));
        tool->setScope(LogScope::all());
    }
    ~PollingTool() {
        running.cancel();
        EXPECT_TRUE(main.runUntil([&] { return running.isFinished(); })) << "the run ended once cancelled";
    }

    // The held lines whose message starts with `prefix`, each once.
    std::set<std::string> held(const std::string& prefix) const {
        std::set<std::string> found;
        for (const LogEntry& entry : tool->buffer().all()) {
            if (entry.line.message.starts_with(prefix)) {
                found.insert(entry.line.message);
            }
        }
        return found;
    }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        return main.runUntil(done, limit);
    }
    // The newest steady line's number, 0 before any.
    int newestSteady() const {
        int newest = 0;
        for (const LogEntry& entry : tool->buffer().all()) {
            if (entry.line.message.starts_with("Steady line ")) {
                newest = std::max(newest, std::atoi(entry.line.message.c_str() + 12));
            }
        }
        return newest;
    }

    // Whether the device's log, read directly, comes to hold `count` lines starting with `prefix`;
    // `span` gets how many milliseconds apart the first and last of them were logged.
    bool deviceHolds(const std::string& prefix, std::size_t count, std::int64_t& span) {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            std::optional<std::vector<ControlLogLine>> lines;
            boost::asio::co_spawn(
                main.executor(),
                [&]() -> boost::asio::awaitable<void> { lines = co_await source->read(std::nullopt, 20000); },
                boost::asio::detached);
            main.runUntil([&] { return lines.has_value(); }, 10s);
            std::vector<std::int64_t> times;
            for (const ControlLogLine& line : lines ? *lines : std::vector<ControlLogLine>{}) {
                if (line.message.starts_with(prefix)) {
                    times.push_back(line.atMilliseconds);
                }
            }
            if (times.size() >= count) {
                span = *std::max_element(times.begin(), times.end()) -
                       *std::min_element(times.begin(), times.end());
                return true;
            }
            main.runUntil([] { return false; }, 100ms);
        }
        return false;
    }
    // Writes a burst while the stage is hidden, so that the first poll after it meets it whole, and
    // waits until the tool holds every line of it. A poll takes the newest lines up to its limit and
    // the next one goes on from the newest line's millisecond: a burst logged within one millisecond
    // comes whole over two polls. On a busy machine the burst can spread over several milliseconds;
    // then the tool keeps at least a poll's worth of its newest lines (the poll shows itself capped).
    void burstWhileHidden(const std::function<void(const std::string&)>& openURL, const std::string& url,
                          const std::string& prefix, std::size_t count) {
        source->stageVisible = false;
        openURL(url);
        std::int64_t span = 0;
        ASSERT_TRUE(deviceHolds(prefix, count, span)) << "the device's log never held the burst";
        source->stageVisible = true;
        if (span == 0 || count <= static_cast<std::size_t>(LogsTool::fetchLimit)) {
            EXPECT_TRUE(waitFor([&] { return held(prefix).size() == count; }))
                << held(prefix).size() << " of the burst's " << count << " lines held";
        } else {
            EXPECT_TRUE(waitFor([&] {
                return held(prefix).size() >= static_cast<std::size_t>(LogsTool::fetchLimit);
            })) << held(prefix).size()
                << " of the burst's " << count << " lines held, logged over " << span << " ms";
        }
    }

    // Steady lines from Chatter at the error level reach the tool; a burst of 3,000 lines in one
    // millisecond, more than one fetch's limit, is taken whole over two polls; and the steady lines
    // after it still come.
    void takesSteadyLinesAndABurst(const std::function<void(const std::string&)>& openURL,
                                   const std::string& sourceName) {
        openURL("chatter://set?rate=20&level=error");
        ASSERT_TRUE(waitFor([&] { return newestSteady() >= 3; })) << "no steady line arrived";
        const LogEntry* steady = nullptr;
        for (const LogEntry& entry : tool->buffer().all()) {
            if (entry.line.message.starts_with("Steady line ")) {
                steady = &entry;
            }
        }
        ASSERT_NE(steady, nullptr);
        EXPECT_EQ(steady->line.level, ControlLogLevel::error);
        EXPECT_EQ(steady->source, sourceName);

        openURL("chatter://set?rate=0");
        burstWhileHidden(openURL, "chatter://burst?lines=3000&level=info", "Burst 1 line ", 3000);
        openURL("chatter://set?rate=20");
        const int afterBurst = newestSteady();
        EXPECT_TRUE(waitFor([&] { return newestSteady() >= afterBurst + 5; }))
            << "the poll stalled after the burst at steady line " << afterBurst;
    }
};

TEST(LogsOverTestbedDevices, TheSimulatorsLogStreamFeedsTheToolAndABurstDoesNotStallIt) {
    TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Chatter Phone");
    // The stream child finds the private device set as the app's children do, through the
    // environment.
    std::vector<std::string> environment;
    for (const auto& [name, value] : harness.environment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
        environment.push_back(name + "=" + value);
    }
    const std::filesystem::path simctl = TestbedHarness::developerFolder() / "usr/bin/simctl";
    auto runner = std::make_shared<SystemProcessRunner>();
    SimToolRun run = [runner](std::filesystem::path tool, std::vector<std::string> arguments,
                              Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
        ProcessRequest request(tool.string(), std::move(arguments),
                               std::chrono::duration<double>(timeout).count(), 64 << 20);
        ProcessOutput output = co_await runner->run(std::move(request));
        co_return output.standardOutput;
    };
    auto logs = SimLogs::make(device.udid, simctl, run);
    {
        PollingTool polling([logs](std::optional<LogsSource::Date> since, std::int64_t limit) {
            return logs->query(since, std::nullopt, static_cast<int>(limit));
        });
        auto openURL = [&](const std::string& url) {
            auto opened = testing::runChild(simctl.string(), {"openurl", device.udid, url}, {}, &environment);
            ASSERT_EQ(opened.status, 0) << opened.err;
        };
        polling.takesSteadyLinesAndABurst(openURL, "Chatter");
    }
    bool stopped = false;
    LoopMainExecutor main;
    boost::asio::co_spawn(
        main.executor(), [&]() -> boost::asio::awaitable<void> { stopped = co_await logs->stop(); },
        boost::asio::detached);
    EXPECT_TRUE(main.runUntil([&] { return stopped; }, 10s));
}

TEST(LogsOverTestbedDevices, AndroidLogcatFeedsTheToolAndKeepsInterleavedLines) {
    AdbdHarness device{"TBLOG" + std::to_string(::getpid())};
    PrivateFolder scratch{"logs"};
    Tools tools{ToolPaths({{"OBRISK_ADB", bridgeScript(device, scratch.path()).string()}}, scratch.path())};
    AdbRoutes routes;
    AndroidShell shell{device.token(), tools, routes};
    AndroidLogs logs{shell, {.tools = &tools, .routes = &routes}};
    PollingTool polling([&logs](std::optional<LogsSource::Date> since, std::int64_t limit) {
        std::optional<std::int64_t> floor;
        if (since) {
            floor = std::chrono::duration_cast<std::chrono::milliseconds>(since->time_since_epoch()).count();
        }
        return logs.lines(floor, std::nullopt, limit);
    });
    auto openURL = [&](const std::string& url) {
        auto opened = device.adb(
            {"-s", device.token(), "shell", "am start -a android.intent.action.VIEW -d '" + url + "'"});
        ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    };
    polling.takesSteadyLinesAndABurst(openURL, "local.obrisk.testbed.Chatter");

    // Two threads' lines reach logcat out of time order (the worker's a millisecond behind); one
    // fetch brings them all, and none is dropped as older than a line before it.
    openURL("chatter://set?rate=0");
    polling.burstWhileHidden(openURL, "chatter://burst?lines=1000&interleaved=1", "Burst 2 line ", 1000);
    EXPECT_EQ(polling.held("Burst 2 line ").count("Burst 2 line 2 of 1000 from the worker"), 1u);
    bool outOfOrder = false;
    for (const auto& batch : polling.source->batches) {
        outOfOrder =
            outOfOrder || !std::is_sorted(batch.begin(), batch.end(), [](const auto& a, const auto& b) {
                return a.atMilliseconds < b.atMilliseconds;
            });
    }
    EXPECT_TRUE(outOfOrder) << "the device never interleaved its lines, so nothing was tested";

    // The device ends cleanly while the chatter still writes and its streams are still open: no
    // stream's thread outlives the state it uses.
    EXPECT_EQ(device.stop(), 0);
}

} // namespace
} // namespace obrisk::testbed
