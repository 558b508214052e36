// The web pane's widgets on the offscreen platform over a web tool whose state the tests set: the
// page picker and header, the section switch with its counts and the clear button, the console and
// request lists with their states, and the polling and presence tasks following the pane.

#include "App/Panels/Web/Views/WebPanel.h"

#include "App/Kit/CountLabel.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/TopEdgeSlide.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Web/Views/WebConsoleList.h"
#include "App/Panels/Web/Views/WebConsoleRow.h"
#include "App/Panels/Web/Views/WebPageHeader.h"
#include "App/Panels/Web/Views/WebPresenceWatch.h"
#include "App/Panels/Web/Views/WebRequestList.h"
#include "App/Panels/Web/Views/WebRequestRow.h"
#include "App/Panels/Web/Views/WebSectionSlide.h"
#include "App/Panels/Web/WebTool.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"
#include "Runtime/MainExecutor.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <gtest/gtest.h>

#include <cmath>

#include "QtTestApp.h"
#include "WebDoubles.h"

namespace obrisk {
namespace {

using namespace webtest;

// Puts a panel over a real WebTool whose device side is scripted by ScriptedWebSource. Member
// order matters: main and clock go into the tool's constructor, so they are declared before it,
// and destruction runs in reverse. Each test keeps its panel in a local variable, so the panel is
// gone before the members it reads.
class WebPanelTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    // No test here moves this clock; tests that need time to pass give the motions a clock of
    // their own.
    VirtualClock clock;
    std::shared_ptr<ScriptedWebSource> source = std::make_shared<ScriptedWebSource>();
    std::shared_ptr<WebTool> tool = std::make_shared<WebTool>(main, clock);
    // The state tests set the tool's state themselves: no polling replaces it unless a test engages.
    bool engaged = false;
    // The number carries no meaning, since the watcher below drops it. A test writes engaged first
    // and then sets a number it has not used yet, so that a watcher asking isEngaged on the change
    // already reads the new answer.
    Observable<int> engagement{0};

    // Widgets need an application object, so it is asked for before a test body can build one, and
    // the tool has its source before a panel looks at it.
    WebPanelTest() {
        test::qtApplication();
        tool->bind(source);
    }
    // Both callbacks capture the fixture by pointer, so whatever receives them must go before the
    // fixture does.
    PaneEngagement paneEngagement() {
        return {.isEngaged = [this] { return engaged; },
                .watch =
                    [this](std::function<void()> changed) {
                        return engagement.observe([changed = std::move(changed)](int) { changed(); });
                    }};
    }
    // Returns the panel with its first layout done and the work queued by showing it already run,
    // so a test can check widgets straight away. State that must be there from the first frame is
    // set before this call.
    std::unique_ptr<WebPanel> show(QSize size = {360, 560}) {
        auto panel = std::make_unique<WebPanel>(tool, paneEngagement());
        panel->resize(size);
        panel->show();
        settle();
        return panel;
    }
    void settle() {
        // Work and layout feed each other: a task may change a widget, and laying it out may queue
        // another task. Each round drains the executor until a poll runs nothing, then lets
        // layouts finish; three rounds let such a chain come to rest.
        for (int i = 0; i < 3; ++i) {
            while (main.poll() > 0) { }
            test::settleLayouts();
        }
    }
    static std::vector<QString> pickerTitles(WebPanel& panel) {
        std::vector<QString> titles;
        QMenu* menu = panel.picker()->buildMenu();
        for (QAction* action : menu->actions()) {
            // Separators are skipped, so a title's place in the result is its place among the
            // choices and not among the menu's actions.
            if (!action->isSeparator()) {
                titles.push_back(action->text());
            }
        }
        return titles;
    }
};

TEST_F(WebPanelTest, ThePickerComesWithTwoPagesAndNamesEachAsAPersonKnowsIt) {
    tool->pages.set({page("p/1", "Shop")});
    auto panel = show();
    EXPECT_FALSE(panel->picker()->isVisible());
    EXPECT_EQ(panel->header()->titleText(), "Shop");

    // Two pages that test the naming: one without a title or engine, which the picker can name by
    // address alone, and a web view, whose browser is added in brackets to tell it from an
    // ordinary page.
    ControlWebPage untitled = page("p/2", "", "https://cart.test/checkout");
    untitled.engine.reset();
    ControlWebPage view = page("p/3", "Help", "https://help.test/", "webview");
    view.browser = "WebView in com.shop.app";
    tool->pages.set({page("p/1", "Shop"), untitled, view});
    settle();
    ASSERT_TRUE(panel->picker()->isVisible());
    EXPECT_EQ(pickerTitles(*panel), (std::vector<QString>{"Front page", "Shop", "https://cart.test/checkout",
                                                          "Help (WebView in com.shop.app)"}));
    EXPECT_EQ(panel->picker()->valueText(), "Front page");

    // Picking a page makes it the header's; picking "Front page" stores no page and follows the first.
    panel->picker()->onChoose(2);
    settle();
    // Choice 0 is "Front page", so 2 is the second listed page, p/2. The picker names it by its
    // address, while the header says it is untitled and shows the address on its own line.
    EXPECT_EQ(tool->chosenPage.get(), "p/2");
    EXPECT_EQ(panel->header()->titleText(), "Untitled page");
    EXPECT_EQ(panel->header()->urlText(), "https://cart.test/checkout");
    EXPECT_EQ(panel->header()->browserText(), "Chrome") << "no engine: the browser alone";
    panel->picker()->onChoose(0);
    settle();
    // The stored choice is empty and not "p/1", although p/1 is what the header shows: the front
    // page is whichever page comes first in the list.
    EXPECT_EQ(tool->chosenPage.get(), std::nullopt);
    EXPECT_EQ(panel->header()->titleText(), "Shop");
    EXPECT_EQ(panel->header()->browserText(), QString::fromUtf8("Chrome · Chrome/124.0"));
}

TEST_F(WebPanelTest, TheSwitchCountsLinesAndRequestsAndTheClearButtonServesTheConsoleOnly) {
    tool->pages.set({page("p/1", "Shop")});
    auto panel = show();
    PaneSegments* sections = panel->sections();
    EXPECT_EQ(sections->optionButton(0)->text(), "Console");
    EXPECT_EQ(sections->optionButton(1)->text(), "Requests");
    // With nothing to count, the segments carry their bare names and no zero.
    EXPECT_TRUE(panel->consoleList()->empty()->isVisible());
    EXPECT_EQ(panel->consoleList()->empty()->titleLabel()->text(), "No console lines");

    tool->console.set(lines(1, 12));
    tool->requests.set({{.sequence = 1, .method = "GET", .url = "https://shop.test/"}});
    settle();
    EXPECT_EQ(sections->optionButton(0)->text(), "Console 12");
    EXPECT_EQ(sections->optionButton(1)->text(), "Requests 1");
    EXPECT_TRUE(panel->consoleList()->scroll()->isVisible());
    EXPECT_TRUE(panel->clearButton()->isEnabled());

    sections->optionButton(1)->click();
    settle();
    EXPECT_EQ(tool->section.get(), WebTool::Section::requests);
    EXPECT_EQ(panel->shownList(), panel->requestList());
    // Twelve lines are still held at this point, so it is the section and not an empty console
    // that disables the button; the tooltip gives the reason.
    EXPECT_FALSE(panel->clearButton()->isEnabled());
    EXPECT_EQ(panel->clearButton()->toolTip(), "Clear console: Only the console can be cleared.");

    sections->optionButton(0)->click();
    settle();
    // Qt ignores click() on a disabled button, so this stops the test here and not at a puzzling
    // failure further down.
    ASSERT_TRUE(panel->clearButton()->isEnabled());
    panel->clearButton()->click();
    settle();
    EXPECT_TRUE(tool->console.get().empty());
    EXPECT_EQ(sections->optionButton(0)->text(), "Console");
}

// Switching sections slides the list coming in from its own edge (console leading, requests
// trailing) as it fades in, and the other back towards its edge; the picker comes down from the top
// while the box opens room for it. With less motion nothing travels, everything fades.
TEST_F(WebPanelTest, ListsSlideFromTheirOwnEdgesAndThePickerComesDownAsTheBoxOpens) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "springs");
        // Both rounds share the fixture's tool, and a round ends with two pages, so the section
        // and the single page are set again before a new panel is built.
        tool->section.set(WebTool::Section::console);
        tool->pages.set({page("p/1", "Shop")});
        auto panel = show();
        WebSectionSlide* area = panel->listArea();
        TopEdgeSlide* picker = panel->pickerSlide();
        // The panel has settled by now, so its first layout is not among the motions being timed.
        ReducedMotion::force(reduced);
        MotionValue::setInstant(false);
        // The three motions read this one variable as their time, in seconds, so a frame is the
        // same on every run and the lists and picker stay in step with each other.
        double now = 0;
        auto clock = [&now] { return now; };
        auto stepAll = [&] {
            for (auto side : {WebSectionSlide::leading, WebSectionSlide::trailing}) {
                area->motion(side).value().step();
            }
            picker->motion().value().step();
        };
        // Moves all motions to a given time. They are stepped once at the old time, so that a
        // motion just set off takes its start from there, and again at the new one. After a click
        // at 0, step(0.06) therefore shows the state 60 ms into the slide; without the first step
        // the motion might only begin at 0.06.
        auto step = [&](double at) {
            // A change's layout ends, and the motions it sets off start, before the clock moves.
            test::settleLayouts();
            stepAll();
            now = at;
            stepAll();
            test::settleLayouts(); // layout follows the room the picker takes
        };
        auto opacity = [](QWidget* widget) {
            auto* fade = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
            // A widget without an effect is drawn in full, so it counts as opaque.
            return fade != nullptr ? fade->opacity() : 1.0;
        };
        area->motion(WebSectionSlide::leading).value().setClock(clock);
        area->motion(WebSectionSlide::trailing).value().setClock(clock);
        picker->motion().value().setClock(clock);
        QWidget* consoleList = panel->consoleList();
        QWidget* requestList = panel->requestList();
        const int width = area->width();
        // The checks below need positions strictly between 0 and the width, which a collapsed area
        // could not give.
        ASSERT_GT(width, 100);

        panel->sections()->optionButton(1)->click();
        // Early enough that neither list has arrived: the opacity bounds of 0.05 and 0.95 reject
        // both a fade that has not begun and one that has already ended.
        step(0.06);
        EXPECT_TRUE(consoleList->isVisible() && requestList->isVisible()) << "both show while they pass";
        EXPECT_GT(opacity(requestList), 0.05);
        EXPECT_LT(opacity(requestList), 0.95);
        if (reduced) {
            EXPECT_EQ(requestList->x(), 0);
            EXPECT_EQ(consoleList->x(), 0);
        } else {
            EXPECT_GT(requestList->x(), 0) << "in from the trailing edge";
            EXPECT_LT(requestList->x(), width);
            EXPECT_LT(consoleList->x(), 0) << "out towards the leading edge";
        }
        // Far past the end of the motion. The list that came in now fills the area exactly and the
        // other is hidden, not merely transparent.
        step(5);
        EXPECT_EQ(requestList->geometry(), area->rect());
        EXPECT_FALSE(consoleList->isVisible());

        panel->sections()->optionButton(0)->click();
        // Time runs on from 5, so this is again 60 ms after the click, now with the lists' roles
        // swapped.
        step(5.06);
        if (!reduced) {
            EXPECT_LT(consoleList->x(), 0) << "back in from the leading edge";
            EXPECT_GT(requestList->x(), 0) << "out towards the trailing edge";
        }
        step(10);
        EXPECT_EQ(consoleList->geometry(), area->rect());
        EXPECT_FALSE(requestList->isVisible());

        // Measured in the panel's coordinates while the picker is still away, as the base for the
        // check that the header is pushed down.
        const int headerTop = panel->header()->mapTo(panel.get(), QPoint()).y();
        tool->pages.set({page("p/1", "Shop"), page("p/2", "Cart")});
        step(10.06);
        const int full = picker->body()->height();
        ASSERT_GT(full, 8);
        EXPECT_GT(picker->height(), 0);
        EXPECT_LT(picker->height(), full) << "the box opens room for the picker as it comes";
        // With springs the body keeps its lower edge on the slide's lower edge: at a full height
        // of 40 with 10 opened, it sits at -30 and shows its last 10 pixels. With reduced motion
        // it stays at 0 and the opening room uncovers it from the top.
        EXPECT_EQ(picker->body()->y(), reduced ? 0 : picker->height() - full);
        EXPECT_GT(panel->header()->mapTo(panel.get(), QPoint()).y(), headerTop) << "the header moves down";
        step(15);
        EXPECT_EQ(picker->height(), full);
        EXPECT_EQ(picker->body()->y(), 0);

        // Both settings are static and outlive the panel, so they are put back for the next round
        // and for the tests that follow.
        ReducedMotion::force(std::nullopt);
        MotionValue::setInstant(true);
    }
}

// The request summary's numbers roll where only they change: the words stand still while the
// digits move, up as the count grows and down as it falls; a line whose words change fades whole.
TEST_F(WebPanelTest, TheSummaryRollsItsChangedNumbersAndKeepsItsWordsStill) {
    using Change = CountLabel::Change;
    using Run = CountLabel::Run;
    // One change of text: the expected pairs of old and new runs, or none when the words differ,
    // and the way the digits roll, 1 for up, -1 for down and 0 for no roll.
    struct Case {
        QString before, after;
        std::optional<std::vector<Change>> changes;
        int direction;
    };
    const Run words{QStringLiteral(" requests"), false};
    // 10 to 9 must roll down, which holds for the numbers' values but not for their texts, as "10"
    // sorts before "9". In the third case the first number stays at 3, so the direction has to
    // come from the second, 1 to 2. In the last the words themselves change, so there is nothing
    // to pair.
    for (const Case& c : {
             Case{"3 requests", "4 requests", std::vector<Change>{{{"3", true}, {"4", true}}, {words, words}},
                  1},
             Case{"10 requests", "9 requests",
                  std::vector<Change>{{{"10", true}, {"9", true}}, {words, words}}, -1},
             Case{"3 requests, 1 failed", "3 requests, 2 failed",
                  std::vector<Change>{{{"3", true}, {"3", true}},
                                      {{" requests, ", false}, {" requests, ", false}},
                                      {{"1", true}, {"2", true}},
                                      {{" failed", false}, {" failed", false}}},
                  1},
             Case{"3 requests", "3 requests, 1 failed", std::nullopt, 0},
         }) {
        SCOPED_TRACE(c.before.toStdString() + " -> " + c.after.toStdString());
        const auto changes = CountLabel::between(c.before, c.after);
        EXPECT_EQ(changes, c.changes);
        // Without pairs there is nothing to ask a direction of, so 0 stands in for it.
        EXPECT_EQ(changes ? CountLabel::direction(*changes) : 0, c.direction);
    }

    QWidget window;
    auto* label = new CountLabel(&window);
    // Digits of equal width keep the words at the same column when 1 becomes 2; the pixel
    // comparison below relies on this.
    label->setFont(ShellStyle::monospacedDigits(11));
    label->setGeometry(0, 0, 200, 24);
    window.resize(200, 24);
    window.show();
    settle();
    label->setCount(QStringLiteral("1 requests"));
    EXPECT_FALSE(label->isRolling()) << "the first text stands at once";
    // Motion is turned on after the first text is in place, so the change from 1 to 2 is the one
    // that rolls.
    MotionValue::setInstant(false);
    ReducedMotion::force(false);
    double now = 0;
    label->roll().setClock([&now] { return now; });
    label->setCount(QStringLiteral("2 requests"));
    EXPECT_TRUE(label->isRolling());
    // 50 ms in, the roll is under way and the picture catches the digits between their places; at
    // 5 seconds it has ended and gives the resting picture.
    now = 0.05;
    label->roll().step();
    const QImage passing = label->grab().toImage();
    now = 5;
    label->roll().step();
    EXPECT_FALSE(label->isRolling());
    const QImage still = label->grab().toImage();
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);

    // Rounded up, so a pixel column that the digit covers in part falls on the number's side and
    // cannot make the words look as if they moved.
    const int digitEnd =
        static_cast<int>(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(QStringLiteral("2"))));
    auto columns = [](const QImage& image, int from, int to) {
        // The column at "to" is left out, so the two strips meet at digitEnd without sharing a
        // column.
        return image.copy(from, 0, to - from, image.height());
    };
    EXPECT_NE(columns(passing, 0, digitEnd), columns(still, 0, digitEnd)) << "the number moves";
    EXPECT_EQ(columns(passing, digitEnd, label->width()), columns(still, digitEnd, label->width()))
        << "the words stand still";
}

TEST_F(WebPanelTest, AStandingErrorHidesTheLinesWhileTheSwitchStillCountsThem) {
    tool->pages.set({page("p/1", "Shop")});
    tool->console.set(lines(1, 50));
    // The error is set while 50 lines are held. The list shows the message in place of the lines,
    // but the switch counts what the tool holds, so it still says 50.
    tool->message.set("The page closed.");
    auto panel = show();
    EXPECT_TRUE(panel->consoleList()->message()->isVisible());
    EXPECT_EQ(panel->consoleList()->message()->text(), "The page closed.");
    EXPECT_TRUE(panel->consoleList()->message()->isError());
    EXPECT_FALSE(panel->consoleList()->scroll()->isVisible());
    EXPECT_EQ(panel->sections()->optionButton(0)->text(), "Console 50");
}

TEST_F(WebPanelTest, ConsoleRowsColourTheirLevelAndNameTheirSource) {
    tool->pages.set({page("p/1", "Shop")});
    // The three lines cover the tooltip's forms: no source gives none, a source with a line number
    // gives "address:42", and a source alone gives just the address.
    auto debug = line(1, "booting", ControlWebLevel::debug);
    auto warning = line(2, "slow image", ControlWebLevel::warning);
    warning.source = "https://shop.test/app.js";
    warning.line = 42;
    auto error = line(3, "TypeError: x is undefined", ControlWebLevel::error);
    error.source = "https://shop.test/cart.js";
    tool->console.set({debug, warning, error});
    auto panel = show();
    std::vector<WebConsoleRow*> rows = panel->consoleList()->shownRows();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0]->dotColour(), std::nullopt);
    // A debug line has no dot and is set back by fainter text instead.
    EXPECT_EQ(rows[0]->textColour(), ShellStyle::withAlpha(ShellStyle::secondary(), 0.7));
    EXPECT_EQ(rows[0]->toolTip(), "");
    EXPECT_EQ(rows[1]->dotColour(), ShellStyle::orange());
    EXPECT_EQ(rows[1]->toolTip(), "https://shop.test/app.js:42");
    EXPECT_EQ(rows[2]->textColour(), ShellStyle::red());
    EXPECT_EQ(rows[2]->toolTip(), "https://shop.test/cart.js");
    // The level is spoken ahead of the text, since a screen reader cannot pass on the colour.
    EXPECT_EQ(rows[2]->accessibleName(), "error: TypeError: x is undefined");
}

TEST_F(WebPanelTest, RequestRowsShowOutcomeDurationAndSizeAndTheSummaryCountsFailures) {
    tool->pages.set({page("p/1", "Shop")});
    // The section is chosen before the panel exists, so the panel has to open on the requests
    // without a click.
    tool->setSection(WebTool::Section::requests);
    auto panel = show();
    EXPECT_EQ(panel->requestList()->empty()->titleLabel()->text(), "No requests yet");

    // One request that succeeded, one that failed by its status and one still without an answer.
    // The last has neither status nor failure, so it counts among the 3 requests but not among the
    // failed.
    tool->requests.set({
        {.sequence = 1,
         .method = "GET",
         .url = "https://shop.test/",
         .status = 200,
         .bytes = 1536,
         .milliseconds = 1500},
        {.sequence = 2,
         .method = "GET",
         .url = "https://shop.test/missing.png",
         .status = 404,
         .milliseconds = 12.7},
        {.sequence = 3, .method = "POST", .url = "https://shop.test/api/cart"},
    });
    settle();
    EXPECT_EQ(panel->requestList()->summary()->text(), "3 requests, 1 failed");
    std::vector<WebRequestRow*> rows = panel->requestList()->shownRows();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0]->outcomeText(), "200");
    // From a second up, durations are given in seconds, 1500 ms as 1.5 s; below that, fractions
    // are cut, so 12.7 shows as 12 and not 13. Sizes are rounded: 1536 bytes are 1.5 KB and show
    // as 2.
    EXPECT_EQ(rows[0]->durationText(), "1.5 s");
    EXPECT_EQ(rows[0]->sizeText(), "2 KB");
    EXPECT_EQ(rows[1]->outcomeText(), "404");
    EXPECT_EQ(rows[1]->outcomeColour(), ShellStyle::red());
    EXPECT_EQ(rows[1]->durationText(), "12 ms");
    // An unknown size leaves the field blank, which keeps it apart from an answer of zero bytes.
    EXPECT_EQ(rows[1]->sizeText(), "");
    EXPECT_EQ(rows[2]->outcomeText(), QString::fromUtf8("…"));
    EXPECT_EQ(rows[2]->outcomeColour(), ShellStyle::secondary());
    EXPECT_EQ(rows[2]->toolTip(), "https://shop.test/api/cart");

    // A status of 200 together with a failure: the failure's text wins over the status, and the
    // row is counted as failed.
    tool->requests.set({{.sequence = 4,
                         .method = "GET",
                         .url = "https://ads.test/",
                         .status = 200,
                         .failure = "net::ERR_BLOCKED_BY_CLIENT"}});
    settle();
    rows = panel->requestList()->shownRows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0]->outcomeText(), "net::ERR_BLOCKED_BY_CLIENT");
    EXPECT_EQ(rows[0]->outcomeColour(), ShellStyle::red());
    EXPECT_EQ(panel->requestList()->summary()->text(), "1 requests, 1 failed");

    // The request from above is still held, so it is the reason alone that takes the summary away.
    tool->requestsReason.set(std::string(WebTool::requestsUnread));
    settle();
    EXPECT_TRUE(panel->requestList()->reason()->isVisible());
    EXPECT_EQ(panel->requestList()->reason()->titleLabel()->text().toStdString(), WebTool::requestsUnread);
    EXPECT_FALSE(panel->requestList()->summary()->isVisible());
}

TEST_F(WebPanelTest, PollsOnlyWhileOnScreenAndEngagedAndStartsAgainForANewLiveKey) {
    engaged = true;
    // Scripted before the panel is shown, because showing it while engaged starts the first probe
    // within show().
    source->web().listed = {page("p/1", "Shop")};
    auto panel = show();
    EXPECT_TRUE(panel->isPolling());
    EXPECT_EQ(source->web().pageLists, 1);

    // The flag changes before the signal, as the signal's watcher asks for the flag.
    engaged = false;
    engagement.set(1);
    settle();
    EXPECT_FALSE(panel->isPolling());

    engaged = true;
    engagement.set(2);
    settle();
    EXPECT_TRUE(panel->isPolling());
    EXPECT_EQ(source->web().pageLists, 2) << "a new run probes first";
    // The id stays the same and only the generation grows, so the live key goes from
    // "emulator-5554#1" to "emulator-5554#2". That alone must start a new run, seen as a third
    // page list.
    source->show("emulator-5554"); // reconnected: a new live key
    settle();
    EXPECT_EQ(source->web().pageLists, 3);

    panel->hide();
    settle();
    EXPECT_FALSE(panel->isPolling());
}

TEST_F(WebPanelTest, ThePresenceWatchProbesWhileTheNetworkContentShowsAndOffersTheTab) {
    engaged = true;
    source->web().listed = {page("p/1", "Shop")};
    QWidget content;
    content.resize(300, 200);
    // The watch is a child of the content, which deletes it. It is built while the content is
    // still hidden and must stay idle until it shows.
    auto* watch = new WebPresenceWatch(tool, paneEngagement(), &content);
    settle();
    EXPECT_FALSE(watch->isWatching());
    content.show();
    settle();
    EXPECT_TRUE(watch->isWatching());
    // Set by the watch's probe alone, as no panel exists in this test.
    EXPECT_TRUE(source->store.hasMobileWebPage.get());
    content.hide(); // its card collapsed
    settle();
    EXPECT_FALSE(watch->isWatching());
    // The content is shown again so that the missing device, and not a hidden widget, is what
    // keeps the watch idle.
    content.show();
    source->show(std::nullopt, false);
    settle();
    EXPECT_FALSE(watch->isWatching()) << "nothing live: nothing to probe";
}

// Pictures of the pane for a person to judge: two pages with lines of each level, and the requests.
TEST_F(WebPanelTest, Pictures) {
    // A long title and address, to show how the header copes with text wider than the pane.
    ControlWebPage shop =
        page("p/1", "Shop — Summer sale", "https://shop.test/summer?utm_source=newsletter&utm_medium=email");
    ControlWebPage help = page("p/2", "Help", "https://help.test/", "webview");
    help.browser = "WebView in com.shop.app";
    tool->pages.set({shop, help});
    auto debug = line(1, "[HMR] connected", ControlWebLevel::debug);
    auto info = line(2, "Cart restored with 3 items");
    auto warning =
        line(3, "Image https://cdn.shop.test/hero.jpg was preloaded but not used within a few seconds.",
             ControlWebLevel::warning);
    warning.source = "https://shop.test/app.js";
    warning.line = 42;
    auto error = line(4, "Uncaught TypeError: Cannot read properties of undefined (reading 'price')",
                      ControlWebLevel::error);
    tool->console.set({debug, info, warning, error, line(5, "Checkout button rendered")});
    // The rows cover success with a size in the tens of kilobytes, a duration above a second, an
    // error status, a request still waiting and one that was blocked.
    tool->requests.set({
        {.sequence = 1,
         .method = "GET",
         .url = "https://shop.test/summer",
         .status = 200,
         .bytes = 48213,
         .milliseconds = 312.4},
        {.sequence = 2,
         .method = "GET",
         .url = "https://cdn.shop.test/assets/hero-image-large.jpg",
         .status = 200,
         .bytes = 1536,
         .milliseconds = 1480},
        {.sequence = 3,
         .method = "GET",
         .url = "https://shop.test/missing.png",
         .status = 404,
         .bytes = 120,
         .milliseconds = 18},
        {.sequence = 4, .method = "POST", .url = "https://shop.test/api/cart"},
        {.sequence = 5,
         .method = "GET",
         .url = "https://ads.test/pixel.gif",
         .failure = "net::ERR_BLOCKED_BY_CLIENT"},
    });
    auto panel = show({360, 560});
    QImage console = test::screenshot(*panel, "web-panel-console");
    // The same panel serves for both pictures; it has to settle after the switch or the second
    // would show the old section.
    tool->setSection(WebTool::Section::requests);
    settle();
    QImage requests = test::screenshot(*panel, "web-panel-requests");
    // The test itself asks only that both pictures were made.
    EXPECT_FALSE(console.isNull());
    EXPECT_FALSE(requests.isNull());
}

} // namespace
} // namespace obrisk
