#include "App/Panels/Inspector/InspectorTool.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include "InspectorNodes.h"

#include <deque>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using inspectortest::element;

// app > [list > [ok "OK" (top half), cancel "Cancel" (bottom half)], plain group > [note]]
ControlNode screen(std::string okLabel = "OK", UnitRect okFrame = {0.1, 0.1, 0.8, 0.2}) {
    ControlNode ok = element("ok", "button", okFrame, okLabel);
    ControlNode cancel = element("cancel", "button", {0.1, 0.6, 0.8, 0.2}, "Cancel");
    ControlNode list = element("list", "list", {0, 0, 1, 1}, "Choices", {ok, cancel});
    ControlNode note = element("note", "text", {0, 0.9, 0.5, 0.05}, "Note");
    ControlNode plain = element("plain", "group", {0, 0.85, 1, 0.15}, std::nullopt, {note});
    return element("app", "application", {0, 0, 1, 1}, std::nullopt, {list, plain});
}

// One scripted answer of the device's tree reader: a tree or an error, optionally held until released.
struct Step {
    std::optional<ControlNode> tree;
    std::optional<ControlError> error;
    OneShot<> gate;
    bool held = false;
};

struct FakeController final : DeviceAccessibilityRecovering {
    std::deque<std::shared_ptr<Step>> steps;
    ControlNode fallback = screen();
    int snapshots = 0;
    int restarts = 0;
    Clock* clock = nullptr;
    Clock::Duration restartTakes{0};

    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
    boost::asio::awaitable<ControlNode> snapshot(std::stop_token) override {
        ++snapshots;
        if (steps.empty()) {
            co_return fallback;
        }
        std::shared_ptr<Step> step = steps.front();
        steps.pop_front();
        if (step->held) {
            co_await step->gate.value();
        }
        if (step->error) {
            throw *step->error;
        }
        co_return *step->tree;
    }
    boost::asio::awaitable<void> restartAccessibilityReader() override {
        ++restarts;
        if (restartTakes > Clock::Duration::zero()) {
            co_await clock->sleep(restartTakes);
        }
    }
};

struct FakeSource final : InspectorSource {
    std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
    std::optional<std::string> reason;
    std::optional<std::string> key = "sim#1";
    bool poppedOut = false;
    bool stageVisible = true;
    int reads = 0;

    std::optional<std::string> unsupportedReason() const override { return reason; }
    boost::asio::awaitable<ControlNode> read(Read read) override {
        ++reads;
        co_return co_await read(controller);
    }
    std::optional<std::string> liveKey() const override { return key; }
    bool selectedIsPoppedOut() const override { return poppedOut; }
    bool isStageVisible() const override { return stageVisible; }
    std::shared_ptr<DeviceSurface> currentSurface() const override { return nullptr; }
};

struct RecordingInput final : InspectInput {
    std::vector<std::string> events;
    std::function<void()> onInput;
    std::function<void()> leave;
    void pause(std::shared_ptr<DeviceSurface>, std::function<void()> leaveNow) override {
        events.push_back("pause");
        leave = std::move(leaveNow);
    }
    void resume() override { events.push_back("resume"); }
    std::int64_t watch(SurfaceNow, std::function<void()> input) override {
        onInput = std::move(input);
        events.push_back("watch " + std::to_string(++watchID_));
        return watchID_;
    }
    void unwatch(std::int64_t id) override { events.push_back("unwatch " + std::to_string(id)); }
};

class InspectorToolTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    VirtualClock clock;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<RecordingInput> input = std::make_shared<RecordingInput>();
    std::vector<std::string> pasteboard;
    std::shared_ptr<InspectorTool> tool = std::make_shared<InspectorTool>(
        main, clock, input, [this](const std::string& text) { pasteboard.push_back(text); });
    MainTask running;

    InspectorToolTest() {
        source->controller->clock = &clock;
        tool->bind(source);
    }
    ~InspectorToolTest() override {
        running.cancel();
        settle();
    }

    void settle() {
        while (main.poll() > 0) { }
    }
    void advance(Clock::Duration by) {
        // In small steps, so sleepers started by woken work fall due in order.
        settle();
        for (Clock::Duration step = 100ms; by > Clock::Duration::zero(); by -= std::min(by, step)) {
            clock.advance(std::min(by, step));
            settle();
        }
    }
    void startRun() {
        std::shared_ptr<InspectorTool> shown = tool;
        running = MainTask::start(
            main.executor(), [shown](std::stop_token stop) { return shown->run(stop); }, "test run");
        settle();
    }
    MainTask startLoad() {
        std::shared_ptr<InspectorTool> shown = tool;
        MainTask task = MainTask::start(
            main.executor(), [shown](std::stop_token stop) { return shown->load(stop); }, "test read");
        settle();
        return task;
    }
    std::shared_ptr<Step> script(std::optional<ControlNode> tree, std::optional<ControlError> error = {},
                                 bool held = false) {
        auto step = std::make_shared<Step>();
        step->tree = std::move(tree);
        step->error = std::move(error);
        step->held = held;
        source->controller->steps.push_back(step);
        return step;
    }
    std::vector<std::string> refs() const {
        std::vector<std::string> out;
        for (const InspectorRow& row : tool->rows.get()) {
            out.push_back(row.node.ref);
        }
        return out;
    }
};

TEST_F(InspectorToolTest, OnlyTheLatestOfOverlappingReadsChangesTheTree) {
    std::shared_ptr<Step> first = script(screen("First"), std::nullopt, true);
    std::shared_ptr<Step> second = script(screen("Second"), std::nullopt, true);
    MainTask a = startLoad();
    MainTask b = startLoad();
    ASSERT_TRUE(tool->isLoading.get());
    first->gate.settle();
    settle();
    EXPECT_FALSE(tool->root()) << "the overtaken read is dropped";
    EXPECT_TRUE(tool->isLoading.get()) << "the latest read still runs";
    second->gate.settle();
    settle();
    ASSERT_TRUE(tool->root());
    EXPECT_EQ(tool->root()->children[0].children[0].label, "Second");
    EXPECT_FALSE(tool->isLoading.get());

    // The other way round: the older read ends last and changes nothing.
    std::shared_ptr<Step> older = script(screen("Older"), std::nullopt, true);
    std::shared_ptr<Step> newer = script(screen("Newer"), std::nullopt, true);
    MainTask c = startLoad();
    MainTask d = startLoad();
    newer->gate.settle();
    settle();
    older->gate.settle();
    settle();
    EXPECT_EQ(tool->root()->children[0].children[0].label, "Newer");
    EXPECT_FALSE(tool->isLoading.get());

    // A read whose task was cancelled changes nothing either.
    std::shared_ptr<Step> late = script(screen("Late"), std::nullopt, true);
    MainTask e = startLoad();
    e.cancel();
    late->gate.settle();
    settle();
    EXPECT_EQ(tool->root()->children[0].children[0].label, "Newer");
    EXPECT_FALSE(tool->isLoading.get());
}

TEST_F(InspectorToolTest, AFailedFirstReadIsRetriedFiveTimesWhileThePictureShows) {
    for (int i = 0; i < 20; ++i) {
        script(std::nullopt, ControlError::notFound("The reader is gone."));
    }
    startRun();
    EXPECT_EQ(source->reads, 1);
    EXPECT_EQ(tool->message.get(), "The reader is gone.");
    source->stageVisible = false;
    advance(3s);
    EXPECT_EQ(source->reads, 1) << "no reads while the stage is hidden and the device not popped out";
    source->stageVisible = true;
    advance(20s);
    EXPECT_EQ(source->reads, 6);

    // A screen change still reads; live mode reads every period.
    tool->screenChanged();
    advance(600ms);
    EXPECT_EQ(source->reads, 7);
    tool->isLive.set(true);
    advance(4500ms);
    EXPECT_EQ(source->reads, 10);
    source->stageVisible = false;
    advance(3s);
    EXPECT_EQ(source->reads, 10);
    source->poppedOut = true;
    advance(1500ms);
    EXPECT_EQ(source->reads, 11) << "a device in its own window keeps reading";
}

TEST_F(InspectorToolTest, ScreenChangesSettleIntoOneRead) {
    tool->screenChanged();
    advance(1s);
    EXPECT_EQ(source->reads, 0) << "no run, no read";
    startRun();
    ASSERT_EQ(source->reads, 1);
    tool->screenChanged();
    advance(200ms);
    tool->screenChanged();
    advance(200ms);
    tool->screenChanged();
    advance(500ms);
    EXPECT_EQ(source->reads, 1);
    advance(100ms);
    EXPECT_EQ(source->reads, 2) << "0.6 s after the last change";
    advance(3s);
    EXPECT_EQ(source->reads, 2);

    // The person's input on the picture counts as a change while not inspecting.
    ASSERT_TRUE(input->onInput);
    input->onInput();
    advance(600ms);
    EXPECT_EQ(source->reads, 3);
    tool->isLive.set(true);
    tool->screenChanged();
    advance(1500ms);
    EXPECT_EQ(source->reads, 4) << "only the live reading, no extra settle read";
    running.cancel();
    settle();
    EXPECT_EQ(input->events, (std::vector<std::string>{"watch 1", "unwatch 1"}));
}

TEST_F(InspectorToolTest, StartingInspectionReadsOnlyAStaleTree) {
    tool->startInspecting();
    EXPECT_TRUE(tool->isInspecting.get());
    settle();
    EXPECT_EQ(source->reads, 0) << "no tree read yet: nothing to refresh";
    tool->stopInspecting();
    startRun();
    advance(1s);
    tool->startInspecting();
    settle();
    EXPECT_EQ(source->reads, 1) << "a tree 1 s old is fresh";
    tool->stopInspecting();
    advance(2s);
    tool->startInspecting();
    settle();
    EXPECT_EQ(source->reads, 2) << "a tree 3 s old is read again";
    tool->stopInspecting();
    EXPECT_EQ(input->events,
              (std::vector<std::string>{"pause", "resume", "watch 1", "pause", "resume", "pause", "resume"}));

    source->poppedOut = true;
    tool->startInspecting();
    EXPECT_FALSE(tool->isInspecting.get()) << "only the picture on the stage can be inspected";
    source->poppedOut = false;
    source->reason = "Connect a device first.";
    tool->startInspecting();
    EXPECT_FALSE(tool->isInspecting.get());

    // Escape (the input pause's leave) stops it; a run on another picture stops it too.
    source->reason.reset();
    tool->startInspecting();
    input->leave();
    EXPECT_FALSE(tool->isInspecting.get());
    tool->startInspecting();
    source->key = "sim#2";
    running.cancel();
    settle();
    startRun();
    EXPECT_FALSE(tool->isInspecting.get());
}

TEST_F(InspectorToolTest, AnUnsupportedDeviceShowsItsReasonAndEndsTheRun) {
    source->reason = "This device doesn't offer this yet.";
    startRun();
    EXPECT_EQ(tool->message.get(), "This device doesn't offer this yet.");
    EXPECT_EQ(source->reads, 0);
    EXPECT_TRUE(running.isFinished());
    EXPECT_EQ(tool->generation(), 0U);
}

TEST_F(InspectorToolTest, PointingPinningAndFollowingThePinAcrossReads) {
    startRun();
    int highlights = 0;
    Subscription counting = tool->highlight.observe([&](const auto&) { ++highlights; });
    tool->startInspecting();
    tool->hover(UnitPoint{0.5, 0.15});
    ASSERT_TRUE(tool->highlight.get());
    EXPECT_EQ(tool->highlight.get()->ref, "ok");
    EXPECT_TRUE(tool->highlight.get()->children.empty());
    tool->hover(UnitPoint{0.6, 0.2});
    EXPECT_EQ(highlights, 1) << "moving within one element tells nobody";
    tool->hover(UnitPoint{2, 2});
    EXPECT_FALSE(tool->highlight.get()) << "outside every frame";
    tool->hover(std::nullopt);

    // Pinning empties the search and unfolds exactly the folded ancestors.
    tool->setSearch("cancel");
    tool->setCollapsed({"list", "app", "cancel"});
    EXPECT_EQ(refs(), (std::vector<std::string>{"cancel"}));
    tool->pin(UnitPoint{0.5, 0.15});
    EXPECT_EQ(tool->pinned.get()->ref, "ok");
    EXPECT_EQ(tool->reveals.get(), 1U);
    EXPECT_EQ(tool->search.get(), "");
    EXPECT_EQ(tool->collapsed.get(), std::set<std::string>{"cancel"});
    EXPECT_EQ(refs(), (std::vector<std::string>{"app", "list", "ok", "cancel", "note"}));

    // A click on another element moves the pin; on the pinned one, or on nothing solid, drops it.
    tool->pin(UnitPoint{0.5, 0.7});
    EXPECT_EQ(tool->pinned.get()->ref, "cancel");
    EXPECT_EQ(tool->reveals.get(), 2U);
    tool->pin(UnitPoint{0.5, 0.7});
    EXPECT_FALSE(tool->pinned.get());
    tool->pin(UnitPoint{0.5, 0.7});
    tool->pin(UnitPoint{1.5, 0.5});
    EXPECT_FALSE(tool->pinned.get());

    // A pinned plain group is listed while pinned and leaves the list when unpinned.
    tool->pin(tool->root()->children[1]);
    EXPECT_EQ(refs(), (std::vector<std::string>{"app", "list", "ok", "cancel", "plain", "note"}));
    tool->unpin();
    EXPECT_EQ(refs(), (std::vector<std::string>{"app", "list", "ok", "cancel", "note"}));

    // The pin follows its selector into the next tree, and the highlight follows the pointer.
    tool->pin(UnitPoint{0.5, 0.15});
    tool->hover(UnitPoint{0.5, 0.15});
    ControlNode moved = screen("OK", {0.1, 0.3, 0.8, 0.2});
    moved.children[0].children[0].ref = "ok2";
    script(moved);
    tool->reload();
    settle();
    EXPECT_EQ(tool->pinned.get()->ref, "ok2");
    EXPECT_EQ(tool->highlight.get()->ref, "list") << "the element moved from under the still pointer";

    // A failed read drops the pin for good.
    script(std::nullopt, ControlError::notFound("Gone."));
    tool->reload();
    settle();
    EXPECT_FALSE(tool->pinned.get());
    EXPECT_TRUE(tool->rows.get().empty());
    EXPECT_EQ(tool->message.get(), "Gone.");
    script(moved);
    tool->reload();
    settle();
    EXPECT_FALSE(tool->pinned.get()) << "the next good read does not bring it back";
    EXPECT_FALSE(tool->message.get());
}

TEST_F(InspectorToolTest, PinnedIndexFollowsTheSelectorToTheElementNowThere) {
    ControlNode one = element("a", "button", {0, 0, 0.5, 0.5}, "Go");
    ControlNode two = element("b", "button", {0.5, 0, 0.5, 0.5}, "Go");
    script(element("r", "application", {0, 0, 1, 1}, std::nullopt, {one, two}));
    startRun();
    tool->pin(UnitPoint{0.75, 0.25});
    ASSERT_EQ(tool->pinned.get()->ref, "b");
    ControlNode three = element("c", "button", {0, 0.5, 1, 0.5}, "Go");
    script(element("r", "application", {0, 0, 1, 1}, std::nullopt, {one, three, two}));
    tool->reload();
    settle();
    EXPECT_EQ(tool->pinned.get()->ref, "c") << "the second match is now another element";
}

TEST_F(InspectorToolTest, CopiesPutTextAndMarkTheCopyFor1point2Seconds) {
    ControlNode ok = screen().children[0].children[0];
    tool->copySelector(ok);
    EXPECT_TRUE(pasteboard.empty()) << "no tree, no selector";
    EXPECT_FALSE(tool->copied.get());
    tool->copyFrame(ok);
    EXPECT_EQ(pasteboard.back(), R"({"x":0.1,"y":0.1,"width":0.8,"height":0.2})");

    startRun();
    advance(2s);
    tool->copySelector(ok);
    EXPECT_EQ(pasteboard.back(), R"({"role":"button","text":"OK"})");
    EXPECT_EQ(tool->copied.get(), (InspectorTool::Copied{"ok", false}));
    advance(600ms);
    tool->copyFrame(ok);
    EXPECT_EQ(tool->copied.get(), (InspectorTool::Copied{"ok", true}));
    advance(700ms);
    EXPECT_TRUE(tool->copied.get()) << "the selector's timer leaves the frame's mark";
    advance(500ms);
    EXPECT_FALSE(tool->copied.get());
}

TEST_F(InspectorToolTest, TheRecoveryBannerStaysUpAtLeast0point9Seconds) {
    struct Case {
        Clock::Duration restart;
        Clock::Duration stillShownAfterRead;
    };
    for (Case c : {Case{200ms, 700ms}, Case{2s, 0ms}}) {
        source->controller->restartTakes = c.restart;
        script(std::nullopt, ControlError::timedOut("The reader hung."));
        MainTask read = startLoad();
        EXPECT_TRUE(tool->isRecovering.get());
        advance(c.restart);
        ASSERT_TRUE(read.isFinished());
        EXPECT_TRUE(tool->root()) << "the retry after the restart read the tree";
        EXPECT_EQ(tool->isRecovering.get(), c.stillShownAfterRead > 0ms);
        if (c.stillShownAfterRead > 0ms) {
            advance(c.stillShownAfterRead - 100ms);
            EXPECT_TRUE(tool->isRecovering.get());
            advance(100ms);
            EXPECT_FALSE(tool->isRecovering.get());
        }
    }
    EXPECT_EQ(source->controller->restarts, 2);
}

TEST_F(InspectorToolTest, ASearchOfSpacesListsTheWholeTree) {
    startRun();
    std::vector<std::string> all = refs();
    tool->setSearch(" \t ");
    EXPECT_EQ(refs(), all);
    tool->setSearch("  ok ");
    EXPECT_EQ(refs(), (std::vector<std::string>{"ok"}));
    tool->setFolded("list", true);
    tool->setSearch("");
    EXPECT_EQ(refs(), (std::vector<std::string>{"app", "list", "note"}));
}

} // namespace
} // namespace obrisk
