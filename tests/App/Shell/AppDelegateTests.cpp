#include "App/Shell/AppDelegate.h"

#include "Runtime/MainExecutor.h"
#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk {
namespace {

// Logs every step the delegate takes, by name; the quit steps wait for their latches.
class LoggedParts final : public AppShellParts {
public:
    std::vector<std::string> log;
    double longEdge = 780;
    bool window = false;
    bool keepRunning = false;
    std::optional<std::string> selected;
    std::set<std::string> popped;
    std::function<void()> statusShowWindow;
    std::function<void()> signal;
    OneShot<> disconnectAllDone;
    bool releaseFails = false;
    bool callLeftBehind = false;

    double phoneLongEdge() const override { return longEdge; }
    void makeStageWindow(ShellSize content) override {
        window = true;
        note("stage " + std::to_string(int(content.width)) + "x" + std::to_string(int(content.height)));
    }
    void orderStageWindow(Order order) override { note(order == Order::front ? "front" : "back"); }
    void makeFollower() override { note("follower"); }
    void makeModeController() override { note("modes"); }
    void makeMenuBar() override { note("menu"); }
    void makeStatusMenu(std::function<void()> showWindow) override {
        statusShowWindow = std::move(showWindow);
        note("status");
    }
    void rebuildMenuOnInventoryChange() override { note("inventory"); }
    void makeDeviceWindows() override { note("windows"); }
    void startRefreshing() override { note("refresh"); }
    void clearSelection() override { note("clear"); }
    void startControlPlane() override { note("plane"); }
    void checkForCrashSinceLastLaunch() override { note("crash"); }
    void watchMainThread() override { note("stalls"); }
    void watchTermination(std::function<void()> request) override {
        signal = std::move(request);
        note("sigterm");
    }
    bool hasStageWindow() const override { return window; }
    void becomeRegularApp() override { note("regular"); }
    void activate() override { note("activate"); }
    bool keepRunningInMenuBar() const override { return keepRunning; }
    std::optional<std::string> selectedID() const override { return selected; }
    bool isPoppedOut(const std::string& id) const override { return popped.contains(id); }
    void focusDevice(const std::string& id) override { note("focus " + id); }
    void setStageVisible(bool visible) override { note(visible ? "visible" : "hidden"); }
    void finishFollowIfHidden() override { note("finish"); }
    void modeWindowChanged() override { note("modeChanged"); }
    void followAnimated() override { note("follow"); }
    void setTerminating() override { note("terminating"); }
    void hideWindows() override { note("hide"); }
    void refuseAgentCalls() override { note("refuse calls"); }
    boost::asio::awaitable<void> waitForDisconnectAll() override {
        note("wait");
        co_await disconnectAllDone.value();
    }
    boost::asio::awaitable<void> releaseLingering() override {
        note("linger");
        if (releaseFails) {
            throw std::runtime_error("core gone");
        }
        co_return;
    }
    boost::asio::awaitable<void> disconnectAll() override {
        note("disconnect");
        co_return;
    }
    boost::asio::awaitable<bool> closeAgentConnections() override {
        note("close agents");
        co_return !callLeftBehind;
    }
    void terminateNow() override { note("terminate"); }
    void endProcessNow() override { note("end now"); }

    void note(std::string step) { log.push_back(std::move(step)); }
    long count(const std::string& step) const { return std::count(log.begin(), log.end(), step); }
};

using Steps = std::vector<std::string>;

TEST(AppDelegate, FirstStageSizeFollowsThePreferredLongEdge) {
    struct Case {
        double longEdge;
        ShellSize size;
    };
    for (Case c :
         {Case{780, {1002, 928}}, Case{400, {812, 708}}, Case{781, {1003, 929}}, Case{560, {892, 708}}}) {
        EXPECT_EQ(AppDelegate::firstStageSize(c.longEdge), c.size) << c.longEdge;
    }
}

TEST(AppDelegate, LaunchMakesThePartsInOrderForEachWayOfStarting) {
    struct Case {
        LaunchFlags flags;
        Steps steps;
    };
    const Steps tail{"inventory", "windows", "refresh"};
    auto with = [](Steps head, const Steps& middle, Steps end) {
        head.insert(head.end(), middle.begin(), middle.end());
        head.insert(head.end(), end.begin(), end.end());
        return head;
    };
    Case cases[] = {
        {{},
         with({"stage 1002x928", "front", "follower", "modes", "menu", "status"}, tail,
              {"sigterm", "plane", "crash", "stalls"})},
        // Without a window nobody sees the crash notice: the check waits for a launch with one.
        {{.headless = true},
         with({"stage 1002x928", "follower", "modes", "menu"}, tail,
              {"clear", "sigterm", "plane", "stalls"})},
        {{.selfTest = true},
         with({"stage 1002x928", "back", "follower", "modes", "menu"}, tail, {"sigterm", "plane", "stalls"})},
        {{.headless = true, .selfTest = true},
         with({"stage 1002x928", "follower", "modes", "menu"}, tail,
              {"clear", "sigterm", "plane", "stalls"})},
    };
    for (const Case& c : cases) {
        LoopMainExecutor main;
        LoggedParts parts;
        AppDelegate delegate(parts, c.flags, main.executor());
        delegate.didFinishLaunching();
        delegate.didFinishLaunching(); // launching happens once
        EXPECT_EQ(parts.log, c.steps) << c.flags.headless << c.flags.selfTest;
    }
}

TEST(AppDelegate, ShowingTheWindowMakesTheAppRegularAndActivatesItUnlessInSelfTest) {
    for (bool selfTest : {false, true}) {
        LoopMainExecutor main;
        LoggedParts parts;
        AppDelegate delegate(parts, {.headless = true, .selfTest = selfTest}, main.executor());
        EXPECT_TRUE(delegate.shouldHandleReopen()); // before launch: no window yet
        EXPECT_EQ(parts.log, (selfTest ? Steps{"regular"} : Steps{"regular", "activate"}));
        delegate.didFinishLaunching();
        parts.log.clear();
        delegate.shouldHandleReopen();
        EXPECT_EQ(parts.log, (selfTest ? Steps{"regular", "back"} : Steps{"regular", "front", "activate"}));
    }

    LoopMainExecutor main;
    LoggedParts parts;
    AppDelegate delegate(parts, {}, main.executor());
    delegate.didFinishLaunching();
    parts.log.clear();
    parts.statusShowWindow(); // the status menu's open item
    EXPECT_EQ(parts.log, (Steps{"regular", "front", "activate"}));
}

TEST(AppDelegate, ClosingTheLastWindowQuitsUnlessThePersonKeepsTheAppInTheMenuBar) {
    struct Case {
        LaunchFlags flags;
        bool keepRunning;
        bool quits;
    };
    for (Case c : {Case{{}, false, true}, Case{{}, true, false}, Case{{.headless = true}, true, true},
                   Case{{.selfTest = true}, true, true}}) {
        LoopMainExecutor main;
        LoggedParts parts;
        parts.keepRunning = c.keepRunning;
        AppDelegate delegate(parts, c.flags, main.executor());
        EXPECT_EQ(delegate.shouldTerminateAfterLastWindowClosed(), c.quits);
    }
}

TEST(AppDelegate, QuitEndsAgentCallsWaitsForDisconnectAllThenReleasesAndDisconnectsOnceHoweverOftenAsked) {
    LoopMainExecutor main;
    LoggedParts parts;
    AppDelegate delegate(parts, {}, main.executor());
    delegate.didFinishLaunching();
    parts.log.clear();

    delegate.shouldTerminate();
    parts.signal(); // SIGTERM while the sequence runs
    delegate.shouldTerminate();
    main.poll();
    EXPECT_TRUE(delegate.isFinishing());
    // The windows leave and the agents' calls end at once, before anything waits; a person's
    // Disconnect All still runs.
    EXPECT_EQ(parts.log, (Steps{"terminating", "hide", "refuse calls", "wait"}));

    parts.disconnectAllDone.settle();
    ASSERT_TRUE(main.runUntil([&] { return parts.count("terminate") > 0; }));
    main.poll();
    EXPECT_EQ(parts.log, (Steps{"terminating", "hide", "refuse calls", "wait", "linger", "disconnect",
                                "close agents", "terminate"}));
}

// A call that did not end within the connections' patience is left behind, reaching the model and
// the loop: the process then ends at once, without taking them down under it, after the devices
// were let go.
TEST(AppDelegate, ACallLeftBehindEndsTheProcessWithoutItsCleanUp) {
    LoopMainExecutor main;
    LoggedParts parts;
    parts.callLeftBehind = true;
    parts.disconnectAllDone.settle();
    AppDelegate delegate(parts, {}, main.executor());
    delegate.shouldTerminate();
    ASSERT_TRUE(main.runUntil([&] { return parts.count("end now") > 0; }));
    main.poll();
    EXPECT_EQ(parts.log, (Steps{"terminating", "hide", "refuse calls", "wait", "linger", "disconnect",
                                "close agents", "end now"}));
}

TEST(AppDelegate, AFailingQuitStepStillEndsTheApp) {
    LoopMainExecutor main;
    LoggedParts parts;
    parts.releaseFails = true;
    parts.disconnectAllDone.settle();
    AppDelegate delegate(parts, {}, main.executor());
    delegate.shouldTerminate();
    ASSERT_TRUE(main.runUntil([&] { return parts.count("terminate") > 0; }));
    EXPECT_EQ(parts.count("disconnect"), 1);
}

TEST(AppDelegate, StageEventsReachTheModelFollowerAndModes) {
    LoopMainExecutor main;
    LoggedParts parts;
    AppDelegate delegate(parts, {}, main.executor());
    delegate.stageBecameKey(); // nothing selected
    parts.selected = "sim:A";
    delegate.stageBecameKey();
    parts.popped = {"sim:A"};
    delegate.stageBecameKey(); // its own window has the focus
    delegate.stageVisibilityChanged(false);
    delegate.stageMovedOrResized();
    delegate.stageChangedScreen();
    EXPECT_EQ(parts.log, (Steps{"focus sim:A", "hidden", "finish", "modeChanged", "follow"}));
}

} // namespace
} // namespace obrisk
