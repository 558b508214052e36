// The web tool on a scripted web lane and a virtual clock: presence with its grace of one probe
// (none for a device without the lane), the run loop's pace, the console's cursor, floor and
// bounds, requests and their reason, and answers that come back after the device or page changed.

#include "App/Panels/Web/WebTool.h"

#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include "App/Panels/Web/WebDoubles.h"

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using namespace webtest;

std::vector<std::int64_t> sequences(const std::vector<ControlWebConsoleEntry>& entries) {
    std::vector<std::int64_t> out;
    for (const auto& entry : entries) {
        out.push_back(entry.sequence);
    }
    return out;
}

class WebToolTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    VirtualClock clock;
    std::shared_ptr<ScriptedWebSource> source = std::make_shared<ScriptedWebSource>();
    std::shared_ptr<WebTool> tool = std::make_shared<WebTool>(main, clock);
    MainTask running;

    WebToolTest() { tool->bind(source); }
    ~WebToolTest() override {
        running.cancel();
        settle();
    }

    ScriptedWeb& web() { return source->web(); }
    PaneStore& panes() { return source->store; }
    void settle() {
        while (main.poll() > 0) { }
    }
    void probe() {
        MainTask task = MainTask::start(
            main.executor(), [this](std::stop_token stop) { return tool->probe(stop); }, "probe");
        settle();
        ASSERT_TRUE(task.isFinished());
    }
    void start() {
        running = tool->startRun();
        settle();
    }
    // Lets `seconds` cycles of the run loop pass.
    void cycles(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(WebTool::tick);
            settle();
        }
    }
};

// --- Presence -------------------------------------------------------------------------------------

TEST_F(WebToolTest, OneEmptyProbeIsForgivenTheSecondWithdrawsTheTabAndLeavesForTheNetworkTab) {
    web().listed = {page("p/1", "Shop")};
    probe();
    EXPECT_TRUE(panes().hasMobileWebPage.get());
    ASSERT_EQ(tool->pages.get().size(), 1U);
    panes().select(ToolPanel::web);

    // A failed list counts as an empty one: the first is forgiven, pages stay.
    web().pagesFailure = ControlError::unavailable("The page list didn't come.");
    probe();
    EXPECT_TRUE(panes().hasMobileWebPage.get());
    EXPECT_EQ(tool->pages.get().size(), 1U);
    EXPECT_EQ(tool->emptyReads(), 1);

    // A probe that finds pages starts the count again.
    web().pagesFailure.reset();
    probe();
    EXPECT_EQ(tool->emptyReads(), 0);
    web().listed = {};
    probe();
    EXPECT_TRUE(panes().hasMobileWebPage.get());
    probe();
    EXPECT_FALSE(panes().hasMobileWebPage.get());
    EXPECT_TRUE(tool->pages.get().empty());
    EXPECT_FALSE(tool->page());
    EXPECT_EQ(panes().chosenTabs().at(PaneGroup::network), ToolPanel::network);
}

TEST_F(WebToolTest, ADeviceWithoutTheWebLaneLosesTheTabWithOneProbe) {
    web().listed = {page("p/1", "Shop")};
    probe();
    ASSERT_TRUE(panes().hasMobileWebPage.get());
    // The same device's controller stops listing pages: no grace.
    web().tools.erase("device_web_pages");
    const int asked = web().pageLists;
    probe();
    EXPECT_FALSE(panes().hasMobileWebPage.get());
    EXPECT_TRUE(tool->pages.get().empty());
    EXPECT_EQ(web().pageLists, asked) << "a device without the lane is not asked";

    // A controller without the web role at all.
    source->controller = std::make_shared<PlainController>();
    probe();
    EXPECT_FALSE(panes().hasMobileWebPage.get());
}

TEST_F(WebToolTest, AnotherDeviceStartsFromEmptyStateAndWithdrawsTheTabUntilItsOwnProbe) {
    web().listed = {page("p/1", "Shop"), page("p/2", "Cart")};
    probe();
    tool->setChosenPage("p/2");
    start();
    web().answerConsole(lines(1, 3), 3);
    cycles(1);
    ASSERT_EQ(tool->console.get().size(), 3U);

    // A reconnect of the same device keeps everything.
    source->show("emulator-5554");
    probe();
    EXPECT_EQ(tool->chosenPage.get(), "p/2");
    EXPECT_EQ(tool->console.get().size(), 3U);

    // Another device: all state goes and the tab with it, before that device is even asked.
    auto other = std::make_shared<ScriptedWeb>();
    other->pagesFailure = ControlError::unavailable("not yet");
    source->controller = other;
    source->show("emulator-5556");
    probe();
    EXPECT_FALSE(panes().hasMobileWebPage.get()) << "the grace belongs to the device that had pages";
    EXPECT_TRUE(tool->pages.get().empty());
    EXPECT_EQ(tool->chosenPage.get(), std::nullopt);
    EXPECT_TRUE(tool->console.get().empty());
    EXPECT_EQ(tool->cursor(), std::nullopt);
}

// --- The run loop ---------------------------------------------------------------------------------

TEST_F(WebToolTest, ReadsEverySecondProbesEveryThirdCycleAndRestsWhileTheStageIsHidden) {
    // No pages: probes go on, reads never start.
    start();
    cycles(2);
    EXPECT_EQ(web().pageLists, 1);
    EXPECT_TRUE(web().consoleCalls.empty());
    EXPECT_EQ(tool->failedRequests(), 0);

    web().listed = {page("p/1", "Shop")};
    cycles(1); // cycle 3 probes and reads
    EXPECT_EQ(web().pageLists, 2);
    ASSERT_EQ(web().consoleCalls.size(), 1U);
    EXPECT_EQ(web().consoleCalls[0].page, "p/1");
    EXPECT_EQ(web().consoleCalls[0].after, 0);
    EXPECT_EQ(web().consoleCalls[0].limit, 300);
    ASSERT_EQ(web().networkCalls.size(), 1U);
    EXPECT_EQ(web().networkCalls[0].after, std::nullopt);
    EXPECT_EQ(web().networkCalls[0].limit, 1);
    cycles(3); // cycles 4, 5 read; 6 probes and reads
    EXPECT_EQ(web().consoleCalls.size(), 4U);
    EXPECT_EQ(web().pageLists, 3);

    source->stageVisible = false;
    cycles(5);
    EXPECT_EQ(web().consoleCalls.size(), 4U);
    EXPECT_EQ(web().pageLists, 3);
    // Showing it again resumes the same loop.
    source->stageVisible = true;
    cycles(1);
    EXPECT_EQ(web().consoleCalls.size(), 5U);
    EXPECT_FALSE(running.isFinished());
    running.cancel();
    cycles(1);
    EXPECT_TRUE(running.isFinished());
}

// --- Console --------------------------------------------------------------------------------------

TEST_F(WebToolTest, ACursorRunningBackwardsEmptiesTheConsoleAndLowersTheFloor) {
    web().listed = {page("p/1")};
    start();
    web().answerConsole(lines(1, 5), 5);
    cycles(1);
    tool->clearConsole();
    EXPECT_EQ(tool->floor(), 5);
    web().answerConsole(lines(6, 7), 7);
    cycles(1);
    EXPECT_EQ(sequences(tool->console.get()), (std::vector<std::int64_t>{6, 7}));
    EXPECT_EQ(web().consoleCalls.back().after, 5);

    // The page reloaded and its journal started again at 1.
    web().answerConsole(lines(1, 2), 2);
    cycles(1);
    EXPECT_EQ(sequences(tool->console.get()), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(tool->floor(), 0);
    EXPECT_EQ(tool->cursor(), 2);
}

TEST_F(WebToolTest, LinesAtOrBelowTheFloorNeverComeBackAfterAClear) {
    web().listed = {page("p/1")};
    start();
    web().answerConsole(lines(1, 4), 4);
    cycles(1);
    tool->clearConsole();
    EXPECT_TRUE(tool->console.get().empty());
    // The device delivers old lines again together with a new one.
    web().answerConsole(lines(3, 5), 5);
    cycles(1);
    EXPECT_EQ(sequences(tool->console.get()), (std::vector<std::int64_t>{5}));
}

TEST_F(WebToolTest, KeepsTheNewest300LinesAndRequests) {
    web().listed = {page("p/1")};
    start();
    web().answerConsole(lines(1, 290), 290);
    std::vector<ControlWebRequest> many;
    for (int i = 1; i <= 350; ++i) {
        many.push_back({.sequence = i, .method = "GET", .url = "https://shop.test/" + std::to_string(i)});
    }
    web().answerNetwork(many);
    cycles(1);
    web().answerConsole(lines(291, 310), 310);
    cycles(1);
    std::vector<ControlWebConsoleEntry> shown = tool->console.get();
    ASSERT_EQ(shown.size(), 300U);
    EXPECT_EQ(shown.front().sequence, 11);
    EXPECT_EQ(shown.back().sequence, 310);
    // The second cycle's request read held nothing new: the list stays as the first one made it.
    ASSERT_EQ(tool->requests.get().size(), 300U);
    EXPECT_EQ(tool->requests.get().front().sequence, 51);
}

TEST_F(WebToolTest, AConsoleFailureShowsUntilAReadSucceedsAndSkipsThatCyclesRequestRead) {
    web().listed = {page("p/1")};
    start();
    const std::size_t requestReads = web().networkCalls.size();
    web().failConsole(ControlError::unavailable("The page closed."));
    cycles(1);
    EXPECT_EQ(tool->message.get(), "The page closed.");
    EXPECT_EQ(web().networkCalls.size(), requestReads);
    web().answerConsole(lines(1, 1), 1);
    cycles(1);
    EXPECT_EQ(tool->message.get(), std::nullopt);
    EXPECT_EQ(tool->console.get().size(), 1U);
    EXPECT_EQ(web().networkCalls.size(), requestReads + 1);
}

// --- Requests -------------------------------------------------------------------------------------

TEST_F(WebToolTest, ALaneWithoutRequestsSaysWhyAndStillReadsTheConsole) {
    web().tools = {"device_web_pages", "device_web_open", "device_web_console"};
    web().listed = {page("p/1")};
    start();
    web().answerConsole(lines(1, 2), 2);
    cycles(1);
    EXPECT_EQ(tool->requestsReason.get(), std::string(WebTool::requestsUnread));
    EXPECT_EQ(tool->console.get().size(), 2U);
    EXPECT_TRUE(web().networkCalls.empty());
    EXPECT_TRUE(tool->requests.get().empty());
}

TEST_F(WebToolTest, AFailedRequestReadKeepsTheLastList) {
    web().listed = {page("p/1")};
    start();
    web().answerNetwork({{.sequence = 1, .method = "GET", .url = "https://shop.test/"}});
    cycles(1);
    web().failNetwork(ControlError::failed("Network.getResponseBody failed"));
    cycles(1);
    EXPECT_EQ(tool->requests.get().size(), 1U);
    EXPECT_EQ(tool->message.get(), std::nullopt);
}

TEST(WebToolFailedRequests, CountsStatusesFrom400AndFailuresWhateverTheStatus) {
    LoopMainExecutor main;
    VirtualClock clock;
    WebTool tool(main, clock);
    tool.requests.set({
        {.sequence = 1, .method = "GET", .url = "a", .status = 200},
        {.sequence = 2, .method = "GET", .url = "b", .status = 399},
        {.sequence = 3, .method = "GET", .url = "c", .status = 400},
        {.sequence = 4, .method = "GET", .url = "d", .status = 200, .failure = "net::ERR_ABORTED"},
        {.sequence = 5, .method = "GET", .url = "e", .failure = "net::ERR_NAME_NOT_RESOLVED"},
        {.sequence = 6, .method = "GET", .url = "f"},
    });
    EXPECT_EQ(tool.failedRequests(), 3);
}

// --- Late answers and the chosen page -------------------------------------------------------------

TEST_F(WebToolTest, AnswersThatComeBackAfterTheDeviceOrPageChangedAreDropped) {
    web().listed = {page("p/1", "Shop"), page("p/2", "Cart")};
    start();
    auto late = web().answerConsole(lines(1, 3), 3, true);
    cycles(1);
    ASSERT_EQ(web().consoleCalls.back().page, "p/1");
    // The person picks the other page while the read waits.
    tool->setChosenPage("p/2");
    late->gate.settle();
    settle();
    EXPECT_TRUE(tool->console.get().empty());
    EXPECT_EQ(tool->cursor(), std::nullopt);

    // A request read of p/2 comes back after another device took the stage.
    web().answerConsole(lines(1, 1), 1);
    auto lateRequests =
        web().answerNetwork({{.sequence = 1, .method = "GET", .url = "https://cart.test/"}}, true);
    cycles(1);
    EXPECT_EQ(web().networkCalls.back().page, "p/2");
    source->show("emulator-5556");
    probe();
    lateRequests->gate.settle();
    settle();
    EXPECT_TRUE(tool->requests.get().empty());
    EXPECT_TRUE(tool->console.get().empty());
}

TEST_F(WebToolTest, APickedPageThatGoesFallsBackToTheFrontPageAndEmptiesTheLists) {
    web().listed = {page("p/1", "Shop"), page("p/2", "Cart")};
    probe();
    tool->setChosenPage("p/2");
    start();
    web().answerConsole(lines(1, 2), 2);
    cycles(1);
    ASSERT_EQ(tool->console.get().size(), 2U);
    // Picking the page already picked resets nothing.
    tool->setChosenPage("p/2");
    EXPECT_EQ(tool->console.get().size(), 2U);

    web().listed = {page("p/1", "Shop")};
    cycles(2); // cycle 3 probes
    EXPECT_EQ(tool->chosenPage.get(), std::nullopt);
    ASSERT_TRUE(tool->page());
    EXPECT_EQ(tool->page()->id, "p/1");
    EXPECT_EQ(web().consoleCalls.back().page, "p/1");
    EXPECT_EQ(web().consoleCalls.back().after, 0) << "the lists and cursor started again";
}

// With nothing picked the front page is followed; when it closes and another becomes the front
// one, the lists start again for it: two pages' lines never mix, and its journal is read from its
// own start, not from the cursor of the one before.
TEST_F(WebToolTest, AnotherFrontPageStartsTheListsAgain) {
    web().listed = {page("p/1", "Shop"), page("p/2", "Cart")};
    probe();
    start();
    web().answerConsole(lines(1, 3), 3);
    cycles(1);
    ASSERT_EQ(sequences(tool->console.get()), (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_EQ(web().consoleCalls.back().page, "p/1");

    web().listed = {page("p/2", "Cart")};
    cycles(2); // cycle 3 probes
    ASSERT_EQ(tool->page()->id, "p/2");
    EXPECT_TRUE(tool->console.get().empty()) << "the closed page's lines went with it";
    EXPECT_TRUE(tool->requests.get().empty());
    web().answerConsole(lines(1, 1), 1);
    cycles(1);
    EXPECT_EQ(web().consoleCalls.back().page, "p/2");
    EXPECT_EQ(web().consoleCalls.back().after, 0) << "its journal from its own start";
    EXPECT_EQ(sequences(tool->console.get()), (std::vector<std::int64_t>{1}));
}

} // namespace
} // namespace obrisk

namespace obrisk {
namespace {

TEST_F(WebToolTest, ThePresenceWatchProbesAtOnceThenEveryFourSecondsWhileTheStageShows) {
    web().listed = {page("p/1", "Shop")};
    MainTask watch = tool->startPresenceWatch();
    settle();
    EXPECT_EQ(web().pageLists, 1);
    EXPECT_TRUE(panes().hasMobileWebPage.get());
    cycles(3);
    EXPECT_EQ(web().pageLists, 1);
    cycles(1);
    EXPECT_EQ(web().pageLists, 2);
    source->stageVisible = false;
    cycles(8);
    EXPECT_EQ(web().pageLists, 2);
    source->stageVisible = true;
    cycles(4);
    EXPECT_EQ(web().pageLists, 3);
    EXPECT_TRUE(web().consoleCalls.empty()) << "the watch only probes";
    watch.cancel();
    cycles(1);
    EXPECT_TRUE(watch.isFinished());
}

} // namespace
} // namespace obrisk
