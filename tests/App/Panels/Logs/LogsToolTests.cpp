#include "App/Panels/Logs/LogsTool.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/OneShot.h"
#include "Runtime/Settings.h"

#include <gtest/gtest.h>

#include "LogLines.h"

#include <deque>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

using logtest::line;

std::vector<ControlLogLine> burst(std::int64_t at, int n, const std::string& process = "Maps") {
    std::vector<ControlLogLine> lines;
    for (int i = 0; i < n; ++i) {
        lines.push_back(line(at, "burst line " + std::to_string(i) + " of " + process, process));
    }
    return lines;
}

struct FrontController final : DeviceController {
    std::deque<std::optional<std::string>> fronts; // the last one repeats
    std::optional<ControlError> refusal;
    int asked = 0;

    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
    boost::asio::awaitable<std::optional<std::string>> foregroundApp(std::stop_token) override {
        ++asked;
        if (refusal) {
            throw *refusal;
        }
        std::optional<std::string> front = fronts.empty() ? std::nullopt : fronts.front();
        if (fronts.size() > 1) {
            fronts.pop_front();
        }
        co_return front;
    }
};

// One fetch: its arguments, and its answer, which a test may hold until it releases it.
struct Fetch {
    std::optional<LogsSource::Date> since;
    std::optional<std::string> app;
    std::int64_t limit = 0;
    std::vector<ControlLogLine> lines;
    std::optional<ControlError> error;
    OneShot<> gate;
    bool held = false;
};

struct ScriptedSource final : LogsSource {
    std::optional<std::string> id = "SIM-1";
    bool stageVisible = true;
    std::optional<std::string> reason;
    std::shared_ptr<FrontController> controller = std::make_shared<FrontController>();
    std::deque<std::shared_ptr<Fetch>> answers; // when empty, fetches answer nothing
    std::vector<std::shared_ptr<Fetch>> fetches;

    std::optional<std::string> selectedID() const override { return id; }
    // The tool itself never reads the live key; the panel does.
    std::optional<std::string> liveKey() const override { return selectedID(); }
    Subscription observeLiveKey(std::function<void()>) const override { return {}; }
    bool isStageVisible() const override { return stageVisible; }
    std::optional<std::string> unsupportedReason() const override { return reason; }
    std::shared_ptr<DeviceController> selectedController() const override { return controller; }
    boost::asio::awaitable<std::vector<ControlLogLine>>
    fetch(std::optional<Date> since, std::optional<std::string> app, std::int64_t limit) override {
        std::shared_ptr<Fetch> answer = std::make_shared<Fetch>();
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        answer->since = since;
        answer->app = app;
        answer->limit = limit;
        fetches.push_back(answer);
        if (answer->held) {
            co_await answer->gate.value();
        }
        if (answer->error) {
            throw *answer->error;
        }
        co_return answer->lines;
    }
};

class LogsToolTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    VirtualClock clock;
    MemorySettings settings;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::shared_ptr<LogsTool> tool = std::make_shared<LogsTool>(main, settings, clock);
    std::vector<LogChange> changes;
    MainTask running;

    LogsToolTest() {
        tool->bind(source);
        tool->onChange = [this](const LogChange& change) { changes.push_back(change); };
    }
    ~LogsToolTest() override {
        running.cancel();
        settle();
    }

    // Runs the main executor until nothing is left to do, re-filters on the pool included.
    void settle() {
        while (main.poll() > 0) { }
        EXPECT_TRUE(main.runUntil([this] { return !tool->isFiltering(); }, 10s));
        while (main.poll() > 0) { }
    }
    void advance(Clock::Duration by) {
        settle();
        for (; by > Clock::Duration::zero(); by -= LogsTool::tick) {
            clock.advance(LogsTool::tick);
            settle();
        }
    }
    void startRun() {
        running = tool->startRun();
        settle();
    }
    std::shared_ptr<Fetch> answer(std::vector<ControlLogLine> lines, bool held = false) {
        auto fetch = std::make_shared<Fetch>();
        fetch->lines = std::move(lines);
        fetch->held = held;
        source->answers.push_back(fetch);
        return fetch;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> shown;
        for (const LogRow& row : tool->buffer().shown().rows) {
            shown.push_back(row.line.message);
        }
        return shown;
    }
    static std::int64_t millisecondsOf(const std::optional<LogsSource::Date>& since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(since.value().time_since_epoch())
            .count();
    }
};

// --- Choices, mutes and devices -------------------------------------------------------------------

TEST_F(LogsToolTest, SelectingStartsAfreshOnlyForAnotherDevice) {
    LogMuteSet stored;
    stored.processes.insert("Noisy");
    LogMuteStore(settings).save(stored, "SIM-2");

    tool->select("SIM-1");
    settle();
    tool->setScope(LogScope::all());
    tool->mute(std::string("backboardd"));
    settle();
    EXPECT_TRUE(settings.value("logs.mutes.SIM-1"));

    tool->select("SIM-1"); // the same device: everything stays
    EXPECT_EQ(tool->scope.get(), LogScope::all());
    EXPECT_TRUE(tool->mutes.get().processes.contains("backboardd"));

    tool->select("SIM-2");
    settle();
    EXPECT_EQ(tool->scope.get(), LogScope::follow());
    EXPECT_EQ(tool->mutes.get(), stored);
    EXPECT_TRUE(tool->buffer().filter().mutes.processes.contains("Noisy"))
        << "the first re-filter has the mutes";

    tool->select(std::nullopt);
    settle();
    EXPECT_TRUE(tool->mutes.get().isEmpty());
    tool->mute(std::string("kernel"));
    settle();
    EXPECT_TRUE(tool->mutes.get().processes.contains("kernel"));
    EXPECT_EQ(settings.keys().size(), 2U) << "muting without a device stores nothing";
}

TEST_F(LogsToolTest, MutesHideLinesAndComeBackFromTheSettings) {
    source->answers.clear();
    tool->select("SIM-1");
    tool->setScope(LogScope::all());
    startRun();
    answer({line(1, "tile 4 loaded"), line(2, "boot", std::nullopt), line(3, "other", "Safari")});
    advance(250ms);
    ASSERT_EQ(messages(), (std::vector<std::string>{"tile 4 loaded", "boot", "other"}));

    tool->mute(tool->buffer().shown().rows[1]); // a line without a process mutes under "system"
    LogRow tile = tool->buffer().shown().rows[0];
    tool->mute(tile);
    settle();
    EXPECT_EQ(messages(), (std::vector<std::string>{"other"}));
    ASSERT_EQ(tool->mutes.get().patterns.size(), 2U);
    EXPECT_EQ(tool->mutes.get().patterns.begin()->process, "Maps");

    auto again = std::make_shared<LogsTool>(main, settings, clock);
    again->select("SIM-1");
    EXPECT_EQ(again->mutes.get(), tool->mutes.get());

    tool->unmute(*tool->mutes.get().patterns.begin());
    settle();
    EXPECT_EQ(messages(), (std::vector<std::string>{"tile 4 loaded", "other"}));
    tool->unmuteAll();
    settle();
    EXPECT_EQ(messages().size(), 3U);
    EXPECT_FALSE(settings.value("logs.mutes.SIM-1"));
}

TEST_F(LogsToolTest, OnlyTheLatestRefilterIsAdoptedAndItKeepsLinesThatCameMeanwhile) {
    tool->select("SIM-1");
    tool->setScope(LogScope::all());
    startRun();
    answer({line(1, "a", "Maps", ControlLogLevel::debug), line(2, "b", "Maps", ControlLogLevel::error)});
    advance(250ms);
    changes.clear();

    tool->setMinimum(ControlLogLevel::error);
    tool->setMinimum(ControlLogLevel::warning);
    EXPECT_EQ(tool->buffer().filter().minimum, ControlLogLevel::debug) << "adopted later, on the main thread";
    settle();
    EXPECT_EQ(tool->buffer().filter().minimum, ControlLogLevel::warning);
    EXPECT_EQ(messages(), (std::vector<std::string>{"b"}));

    // A line that comes while a re-filter is computed shows in the rows it adopts.
    tool->setMinimum(ControlLogLevel::info);
    answer({line(3, "c", "Maps", ControlLogLevel::info)});
    clock.advance(250ms);
    while (main.poll() > 0) { }
    settle();
    EXPECT_EQ(messages(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(tool->count.get(), 2);
}

TEST_F(LogsToolTest, SearchWaitsForTheRefilterAndShowsTheQueryHint) {
    tool->select("SIM-1");
    tool->setScope(LogScope::all());
    startRun();
    answer({line(1, "timeout on fetch"), line(2, "done")});
    advance(250ms);
    tool->setSearch("  timeout\t");
    EXPECT_TRUE(tool->searchChanged);
    settle();
    EXPECT_EQ(messages().size(), 2U) << "typing alone does not re-filter";
    tool->searchChanged = false;
    tool->refilter();
    settle();
    EXPECT_EQ(messages(), (std::vector<std::string>{"timeout on fetch"}));
    tool->setSearch("/(unclosed/");
    tool->refilter();
    settle();
    EXPECT_TRUE(tool->hint.get());
}

// --- Polling --------------------------------------------------------------------------------------

TEST_F(LogsToolTest, FollowFetchesOnlyTheFrontAppOnceASecond) {
    source->controller->fronts = {std::nullopt};
    startRun();
    advance(1s);
    EXPECT_TRUE(source->fetches.empty()) << "no front app known: nothing is fetched";
    EXPECT_EQ(tool->scopeNote(), "Waiting for the front app");

    source->controller->fronts = {"com.vendor.maps"};
    answer({line(100, "first"), line(105, "second")});
    advance(1s);
    ASSERT_EQ(source->fetches.size(), 1U);
    EXPECT_EQ(source->fetches[0]->app, "com.vendor.maps");
    EXPECT_FALSE(source->fetches[0]->since) << "the first fetch of a device has no start";
    EXPECT_EQ(tool->scopeNote(), "Following maps");
    EXPECT_EQ(tool->followedApp(), "maps");
    EXPECT_EQ(messages().size(), 2U);

    answer({line(105, "second"), line(106, "third")});
    advance(1s);
    ASSERT_EQ(source->fetches.size(), 2U);
    EXPECT_EQ(millisecondsOf(source->fetches[1]->since), 105);
    EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second", "third"}))
        << "the repeat at 105 is dropped";

    // Another front app: the shown lines are cleared once, and the next fetch asks for it.
    source->controller->fronts = {"com.vendor.notes"};
    changes.clear();
    advance(1s);
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(source->fetches.size(), 3U);
    EXPECT_EQ(source->fetches[2]->app, "com.vendor.notes");
    EXPECT_EQ(millisecondsOf(source->fetches[2]->since), 106);
    EXPECT_EQ(source->controller->asked, 5) << "once at the start, then once a second";
}

// The home screen is in front while no app is open: the tool waits for an app, as it does when no
// app is known, rather than ask for the home screen's lines (which the simulator cannot give: the
// home screen has no app container, and the fetch failed in red).
TEST_F(LogsToolTest, TheHomeScreenInFrontIsWaitedOutWithoutAFetch) {
    source->controller->fronts = {"com.vendor.maps"};
    answer({line(100, "from maps")});
    startRun();
    ASSERT_EQ(source->fetches.size(), 1U);
    EXPECT_EQ(messages(), (std::vector<std::string>{"from maps"}));

    source->controller->fronts = {"com.apple.springboard"};
    auto refused = std::make_shared<Fetch>();
    refused->error = ControlError::failed("Failed to get the app container for com.apple.springboard.");
    source->answers.push_back(refused);
    advance(2s);
    EXPECT_EQ(source->fetches.size(), 1U) << "nothing is asked of the home screen";
    EXPECT_EQ(tool->scopeNote(), "Waiting for the front app");
    EXPECT_FALSE(tool->followedApp());
    EXPECT_FALSE(tool->message.get());
    EXPECT_TRUE(messages().empty()) << "the app that left the front takes its lines along";

    source->controller->fronts = {"com.vendor.notes"};
    source->answers.clear();
    advance(1s);
    ASSERT_EQ(source->fetches.size(), 2U);
    EXPECT_EQ(source->fetches[1]->app, "com.vendor.notes");
    EXPECT_EQ(millisecondsOf(source->fetches[1]->since), 100) << "from where the lines stopped";
}

TEST_F(LogsToolTest, AScopeChangeDuringAFetchDropsItsLinesAndAsksAgainAtOnce) {
    tool->select("SIM-1");
    tool->setScope(LogScope::all());
    std::shared_ptr<Fetch> outstanding = answer({line(1, "stale")}, true);
    startRun();
    ASSERT_EQ(source->fetches.size(), 1U);
    tool->setScope(LogScope::app("Maps"));
    answer({line(2, "fresh")});
    outstanding->gate.settle();
    settle();
    EXPECT_EQ(source->fetches.size(), 2U) << "fetched again without waiting for the tick";
    EXPECT_FALSE(source->fetches[1]->app) << "one source is filtered, not fetched";
    EXPECT_EQ(messages(), (std::vector<std::string>{"fresh"}));
}

TEST_F(LogsToolTest, CappedFetchesAndBurstsInOneMillisecond) {
    tool->select("SIM-1");
    tool->setScope(LogScope::all());
    answer(burst(50, 2000));
    startRun();
    EXPECT_TRUE(tool->isCapped.get());
    EXPECT_EQ(tool->buffered.get(), 2000);

    // The lines already taken at 50 come back with the next fetch; they must not use up its limit.
    std::vector<ControlLogLine> next = burst(50, 2000);
    std::vector<ControlLogLine> more = burst(50, 1000, "Other");
    next.insert(next.end(), more.begin(), more.end());
    answer(next);
    advance(250ms);
    ASSERT_EQ(source->fetches.size(), 2U);
    EXPECT_EQ(source->fetches[1]->limit, 4000);
    EXPECT_EQ(tool->buffered.get(), 3000);
    EXPECT_FALSE(tool->isCapped.get());

    answer(burst(60, 1999));
    advance(250ms);
    EXPECT_FALSE(tool->isCapped.get());
}

TEST_F(LogsToolTest, FailuresAndRefusalsKeepTheLinesAndShowTheirText) {
    tool->select("SIM-1");
    tool->setScope(LogScope::all());
    answer({line(1, "kept")});
    startRun();
    auto failing = std::make_shared<Fetch>();
    failing->error = ControlError::failed("The log stream ended.");
    source->answers.push_back(failing);
    advance(250ms);
    EXPECT_EQ(tool->message.get(), "The log stream ended.");
    EXPECT_EQ(messages(), (std::vector<std::string>{"kept"}));
    advance(250ms);
    EXPECT_FALSE(tool->message.get()) << "the next good fetch clears the message";
}

TEST_F(LogsToolTest, WithoutTheFrontAppQuestionOnlyTheAllScopeFetches) {
    source->controller->refusal = ControlError::unsupported("This device can't tell its front app.");
    startRun();
    advance(1s);
    EXPECT_EQ(tool->message.get(), "This device can't tell its front app.");
    EXPECT_TRUE(source->fetches.empty());

    EXPECT_FALSE(tool->foreground.get().offered) << "following that device is no longer offered";

    tool->setScope(LogScope::all());
    const int asked = source->controller->asked;
    advance(1s);
    EXPECT_EQ(source->fetches.size(), 4U);
    EXPECT_EQ(source->controller->asked, asked);
    tool->setScope(LogScope::follow());
    advance(2s);
    EXPECT_EQ(source->controller->asked, asked) << "nor is it asked again";

    // Another device may well name its front app.
    source->controller->refusal.reset();
    source->controller->fronts = {"com.vendor.maps"};
    source->id = "SIM-2";
    tool->select("SIM-2");
    EXPECT_TRUE(tool->foreground.get().offered);
}

TEST_F(LogsToolTest, NothingIsFetchedWhileTheStageIsHiddenOrTheDeviceCannotBeAsked) {
    tool->select("SIM-1");
    tool->setScope(LogScope::all());
    source->stageVisible = false;
    startRun();
    advance(2s);
    EXPECT_TRUE(source->fetches.empty());
    source->stageVisible = true;
    advance(250ms);
    EXPECT_FALSE(source->fetches.empty());

    // A run the panel starts before the device can be asked (not live yet, no controller yet) shows
    // why and asks nothing, then follows the front app once the device answers, without the panel
    // starting it again.
    running.cancel();
    settle();
    source->reason = "This device doesn't offer control yet.";
    source->controller->fronts = {"com.vendor.maps"};
    tool->setScope(LogScope::follow());
    const std::size_t before = source->fetches.size();
    startRun();
    advance(2s);
    EXPECT_FALSE(running.isFinished());
    EXPECT_EQ(tool->message.get(), "This device doesn't offer control yet.");
    EXPECT_EQ(source->fetches.size(), before);
    EXPECT_EQ(source->controller->asked, 0);
    EXPECT_EQ(tool->scopeNote(), "Waiting for the front app");

    source->reason.reset();
    advance(250ms);
    EXPECT_EQ(tool->scopeNote(), "Following maps");
    EXPECT_EQ(tool->message.get(), std::nullopt);
    ASSERT_EQ(source->fetches.size(), before + 1);
    EXPECT_EQ(source->fetches.back()->app, "com.vendor.maps");
}

TEST_F(LogsToolTest, TheTableIsToldOfAppendsButNotOfNothing) {
    tool->select("SIM-1");
    tool->setScope(LogScope::all());
    startRun();
    changes.clear();
    answer({line(1, "a"), line(2, "b")});
    advance(250ms);
    answer({line(2, "b")});
    advance(250ms);
    answer({line(3, "b")});
    advance(250ms);
    EXPECT_EQ(changes,
              (std::vector<LogChange>{LogChange::appended(2, std::nullopt), LogChange::appended(0, 1)}));
    EXPECT_EQ(tool->count.get(), 3);
    EXPECT_EQ(tool->rowCount.get(), 2);
    EXPECT_EQ(tool->processes.get(), (std::vector<std::string>{"Maps"}));
    EXPECT_EQ(tool->noisy.get(), (std::vector<LogNoise>{{"Maps", 3}}));
}

} // namespace
} // namespace obrisk
