/*
 * Drives the pane store through its public calls and checks the layout it shows, the settings it
 * writes and the panels it reports as deactivated. The fixtures join a store to in-memory settings
 * and a virtual clock, so a test can seed stored values, move time by hand, and build a second
 * store on the same settings to act as a restart. Flags such as hasLiveDevice decide which cards
 * count as visible, while the layout keeps the hidden ones. Steps within a test often build on the
 * state left by earlier ones, so their order matters.
 */
#include "App/Panes/PaneStore.h"

#include "Runtime/Settings.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

constexpr PaneSide onLeft = PaneSide::left;
constexpr PaneSide onRight = PaneSide::right;

// Settings that count their writes per key: each write of the file-backed settings is a file write.
class CountingSettings final : public Settings {
public:
    std::optional<SettingValue> value(std::string_view key) const override { return inner.value(key); }
    bool setValue(std::string_view key, SettingValue value) override {
        // Counted before the write is passed on, so an attempt counts whatever the inner settings
        // return.
        ++writes[std::string(key)];
        return inner.setValue(key, std::move(value));
    }
    bool remove(std::string_view key) override { return inner.remove(key); }
    std::vector<std::string> keys() const override { return inner.keys(); }

    // Public so that tests can seed and read values directly, without adding to the write counts.
    MemorySettings inner;
    std::map<std::string, int> writes;
};

struct StoreFixture {
    CountingSettings settings;
    VirtualClock clock;
    // Must come after settings and clock: make() hands their addresses to the store, and members
    // are destroyed in reverse order, so the store goes before both.
    std::unique_ptr<PaneStore> store = make();
    std::vector<ToolPanel> deactivated;

    std::unique_ptr<PaneStore> make() {
        auto made = std::make_unique<PaneStore>(&settings, &clock);
        // The callback captures this, so the fixture has to stay at one address while the store
        // lives.
        made->onDeactivate = [this](ToolPanel panel) { deactivated.push_back(panel); };
        return made;
    }
    void live() { store->hasLiveDevice.set(true); }
    // Call it only for a group that has a card in the current layout, since find gives nullptr for
    // a missing one and the result is dereferenced.
    const PaneLayoutEntry& shown(PaneGroup group) const { return *store->layout().find(rawValue(group)); }
};

std::vector<std::string> ids(const std::vector<PaneLayoutEntry>& entries) {
    std::vector<std::string> out;
    for (const PaneLayoutEntry& e : entries) {
        out.push_back(e.id);
    }
    return out;
}

TEST(PaneStore, OfferingAndEligibilityFollowTheFlags) {
    PaneStore store;
    // In the first row every device flag is on but developer tools are off, which leaves only
    // agents and apps. The second and third rows differ only in the tunable flag, which adds tune
    // to the eligible panels.
    struct Case {
        bool developer, live, virtualDevice, tunable, web;
        std::vector<ToolPanel> offered;
        std::vector<ToolPanel> eligible;
    } cases[] = {
        {false,
         true,
         true,
         true,
         true,
         {ToolPanel::agents, ToolPanel::apps},
         {ToolPanel::agents, ToolPanel::apps}},
        {true, false, false, false, false, {}, {ToolPanel::agents, ToolPanel::caches}},
        {true, false, false, true, false, {}, {ToolPanel::agents, ToolPanel::tune, ToolPanel::caches}},
        {true, true, false, false, false, {}, {}},
        {true, true, true, false, true, {}, {}},
    };
    for (const Case& c : cases) {
        store.showsDeveloperTools.set(c.developer);
        store.hasLiveDevice.set(c.live);
        store.hasLiveVirtualDevice.set(c.virtualDevice);
        store.hasTunableDevice.set(c.tunable);
        store.hasMobileWebPage.set(c.web);
        // An empty list skips the check for that row; it does not claim that no panel qualifies.
        if (!c.offered.empty()) {
            for (ToolPanel panel : allToolPanels) {
                bool listed = std::find(c.offered.begin(), c.offered.end(), panel) != c.offered.end();
                EXPECT_EQ(store.offers(panel), listed) << rawValue(panel);
            }
        }
        if (!c.eligible.empty()) {
            for (ToolPanel panel : allToolPanels) {
                bool listed = std::find(c.eligible.begin(), c.eligible.end(), panel) != c.eligible.end();
                EXPECT_EQ(store.eligible(panel), listed) << rawValue(panel);
            }
        }
    }
    // Live, developer mode, no page, no virtual device: web neither offered nor eligible, metrics not
    // eligible.
    store.showsDeveloperTools.set(true);
    store.hasLiveDevice.set(true);
    store.hasLiveVirtualDevice.set(false);
    store.hasMobileWebPage.set(false);
    EXPECT_FALSE(store.offers(ToolPanel::web));
    EXPECT_TRUE(store.offers(ToolPanel::metrics));
    EXPECT_FALSE(store.eligible(ToolPanel::metrics));
    // The flag is still false from the last row, and metrics is not eligible, so the performance
    // group has no tab to make it eligible either.
    EXPECT_TRUE(store.eligible(PaneGroup::performance) == store.hasTunableDevice.get());
}

TEST(PaneStore, OpeningAPanelSelectsItsTabAndPlacesTheCard) {
    StoreFixture f;
    // Set explicitly because a new store starts with developer tools on, as the tests that open
    // caches without setting the flag depend on.
    f.store->showsDeveloperTools.set(false);
    f.store->open(ToolPanel::logs);
    EXPECT_TRUE(f.store->layout().entries().empty()) << "not offered: nothing happens";
    f.store->open(ToolPanel::apps);
    EXPECT_EQ(f.store->layout().entries(),
              (std::vector<PaneLayoutEntry>{{"apps", onRight, false, false, 1}}));
    EXPECT_EQ(f.store->tab(PaneGroup::apps), ToolPanel::apps);
    // With no device kind selected the layout is saved under the unselected key, in the same text
    // that encoded() gives.
    EXPECT_EQ(f.settings.inner.string("devicePaneLayout.unselected"), f.store->savedLayout().encoded());

    // The debug card collapsed on the left, logs chosen: opening inspector expands it in place.
    f.store->showsDeveloperTools.set(true);
    f.live();
    f.store->select(ToolPanel::logs);
    f.store->open(PaneGroup::debug);
    f.store->move(PaneGroup::debug, 0, onLeft);
    f.store->collapse(PaneGroup::debug);
    ASSERT_TRUE(f.shown(PaneGroup::debug).collapsed);
    // Selecting, moving and collapsing above may have reported panels, so the list is emptied to
    // leave only what opening inspector causes: logs loses its place as the current tab.
    f.deactivated.clear();
    f.store->open(ToolPanel::inspector);
    EXPECT_EQ(f.shown(PaneGroup::debug).side, onLeft);
    EXPECT_FALSE(f.shown(PaneGroup::debug).collapsed);
    EXPECT_EQ(f.store->tab(PaneGroup::debug), ToolPanel::inspector);
    EXPECT_EQ(f.settings.inner.string("devicePaneTab.debug"), "inspector");
    EXPECT_EQ(f.deactivated, std::vector<ToolPanel>{ToolPanel::logs});
    EXPECT_EQ(f.store->activeGroup(), PaneGroup::debug);

    // Both numbers are taken after inspector became the chosen tab, so repeating the choice has to
    // leave them as they are.
    int writes = f.settings.writes["devicePaneTab.debug"];
    std::uint64_t revision = f.store->revision.get();
    f.store->select(ToolPanel::inspector);
    EXPECT_EQ(f.settings.writes["devicePaneTab.debug"], writes) << "already chosen and current";
    EXPECT_EQ(f.store->revision.get(), revision) << "nothing changed, nobody told";
}

TEST(PaneStore, CurrentTabFallsBackToAnEligibleOne) {
    PaneStore store;
    store.select(ToolPanel::logs);
    EXPECT_EQ(store.tab(PaneGroup::debug), ToolPanel::logs) << "nothing eligible: still the chosen tab";
    // The card enters the layout although its gate is closed; only visibility and engagement
    // depend on the live device.
    store.open(PaneGroup::debug);
    EXPECT_TRUE(store.visibleEntries().empty()) << "the debug card needs a live device";
    EXPECT_TRUE(store.isEngaged(PaneGroup::debug) == false);

    store.select(ToolPanel::web);
    EXPECT_EQ(store.tab(PaneGroup::network), ToolPanel::web);
    // Now network is eligible but web is not, as there is no mobile web page, so the current tab
    // moves off the chosen one. Before this neither was eligible and the choice stood.
    store.hasLiveDevice.set(true);
    EXPECT_EQ(store.tab(PaneGroup::network), ToolPanel::network);
    EXPECT_EQ(store.eligibleTabs(PaneGroup::network), std::vector<ToolPanel>{ToolPanel::network});
    EXPECT_EQ(store.eligibleTabs(PaneGroup::debug).size(), 3U);
    EXPECT_TRUE(store.isEngaged(ToolPanel::logs));
    EXPECT_FALSE(store.isEngaged(ToolPanel::inspector)) << "not the current tab";
    store.minimize(PaneGroup::debug);
    EXPECT_TRUE(store.isEngaged(ToolPanel::logs)) << "a minimized card stays engaged";
    EXPECT_FALSE(store.isOpen(ToolPanel::logs));
}

TEST(PaneStore, WidthsClampPersistAndWidenTheStage) {
    StoreFixture f;
    // Widths are clamped to 290 through 600. NaN becomes 290, which needs care because comparisons
    // with NaN are false. The clamped width is the one stored, not the one asked for.
    struct Case {
        double asked, kept;
    } cases[] = {{100, 290}, {700, 600}, {450, 450}, {290, 290}, {std::nan(""), 290}};
    for (const Case& c : cases) {
        f.store->setWidth(c.asked, onLeft);
        EXPECT_EQ(f.store->columnWidth(onLeft), c.kept);
        EXPECT_EQ(f.settings.inner.number("devicePaneWidth.left"), c.kept);
    }
    EXPECT_EQ(f.store->extra(), PaneSideExtra{}) << "no visible cards: no extra width";
    // Extra is the width beyond 290, so 400 gives 110. It counts only for a side with a visible
    // card, which is why minimizing agents brings it back to zero although the logs card is still
    // in the layout.
    f.store->setWidth(400, onRight);
    f.store->open(ToolPanel::agents);
    f.store->open(ToolPanel::logs);
    EXPECT_EQ(f.store->extra(), (PaneSideExtra{0, 110})) << "logs needs a live device: only agents counts";
    f.store->minimize(PaneGroup::agents);
    EXPECT_EQ(f.store->extra(), PaneSideExtra{});

    // These values go in behind the store's back, so a new store is needed to read them. Neither 0
    // nor a string is raised to 290: both read as no width at all.
    f.settings.inner.setValue("devicePaneWidth.left", 0.0);
    f.settings.inner.setValue("devicePaneWidth.right", std::string("wide"));
    PaneStore reread(&f.settings, &f.clock);
    EXPECT_EQ(reread.columnWidth(onLeft), std::nullopt);
    EXPECT_EQ(reread.columnWidth(onRight), std::nullopt) << "a damaged value reads as none";
}

TEST(PaneStore, AResizeDragWritesAtMostTwiceASecondAndAtItsEnd) {
    StoreFixture f;
    // The loop makes 500 moves 10 ms apart on the virtual clock. Widths run from 300 to 499,
    // inside the clamp, so the limits play no part, and the final 512 differs from them all.
    for (int move = 0; move < 500; ++move) {
        f.store->dragWidth(300 + move % 200, onRight);
        f.clock.advance(std::chrono::milliseconds(10)); // five seconds of dragging
    }
    f.store->dragWidth(512, onRight);
    EXPECT_EQ(f.store->columnWidth(onRight), 512) << "the width follows every move";
    f.store->endWidthDrag(onRight);
    // Read after the drag has ended, so the closing write is included. Five seconds at one write
    // per half second make about ten, and the bounds leave room for the last move and the end of
    // the drag.
    int writes = f.settings.writes["devicePaneWidth.right"];
    EXPECT_GE(writes, 10);
    EXPECT_LE(writes, 12);
    EXPECT_EQ(f.settings.inner.number("devicePaneWidth.right"), 512) << "the end of the drag is kept";
    PaneStore restarted(&f.settings, &f.clock);
    EXPECT_EQ(restarted.columnWidth(onRight), 512);
}

TEST(PaneStore, LayoutsArePerKindAndOldPanelCardsBecomeGroups) {
    StoreFixture f;
    // The store already exists when this is seeded, so the layout of a kind has to be read when
    // the kind is selected. Inspector and logs both map to the debug group, and the first one
    // wins: left, collapsed, counter 4. The unknown id bogus is dropped.
    f.settings.inner.setValue(
        "devicePaneLayout.emulator",
        std::string(
            R"({"entries":[{"id":"inspector","side":"left","collapsed":true,"minimized":false,"lastTouched":4},)"
            R"({"id":"logs","side":"right","collapsed":false,"minimized":false,"lastTouched":9},)"
            R"({"id":"bogus","side":"right","collapsed":false,"minimized":false,"lastTouched":9}]})"));
    f.settings.inner.setValue("devicePaneLayout.simulator", std::int64_t{3}); // damaged: reads as empty
    f.store->open(ToolPanel::agents);
    f.store->selectKind(DeviceKind::simulator);
    EXPECT_TRUE(f.store->layout().entries().empty());
    f.store->open(ToolPanel::caches);

    f.deactivated.clear();
    f.store->selectKind(DeviceKind::simulator);
    EXPECT_TRUE(f.deactivated.empty()) << "the same kind keeps its layout";
    f.store->selectKind(DeviceKind::emulator);
    EXPECT_EQ(f.store->layout().entries(), (std::vector<PaneLayoutEntry>{{"debug", onLeft, true, false, 4}}));
    EXPECT_EQ(f.deactivated, std::vector<ToolPanel>{ToolPanel::inspector});
    EXPECT_EQ(ids(f.store->hostedEntries()), (std::vector<std::string>{"agents", "build", "debug"}))
        << "cards of other kinds stay hosted in their last state";
    // Going back to a kind brings its own cards back, and nullopt returns to the layout used
    // before any kind was selected.
    f.store->selectKind(DeviceKind::simulator);
    EXPECT_EQ(ids(f.store->layout().entries()), std::vector<std::string>{"build"});
    f.store->selectKind(std::nullopt);
    EXPECT_EQ(ids(f.store->layout().entries()), std::vector<std::string>{"agents"});

    // Tabs are stored per group with no kind in the key. The name network is a real tab but not
    // one of the debug group, so it is ignored, while web belongs to network and is kept.
    f.settings.inner.setValue("devicePaneTab.debug", std::string("network"));
    f.settings.inner.setValue("devicePaneTab.network", std::string("web"));
    PaneStore reread(&f.settings, &f.clock);
    EXPECT_EQ(reread.chosenTabs().at(PaneGroup::network), ToolPanel::web);
    // This choice was stored when caches was opened earlier in the test.
    EXPECT_EQ(reread.chosenTabs().at(PaneGroup::build), ToolPanel::caches);
    EXPECT_FALSE(reread.chosenTabs().contains(PaneGroup::debug)) << "a tab of another group is ignored";
}

TEST(PaneStore, CloseForgetsTheCardMinimizeKeepsItHostedAndToggleFlips) {
    StoreFixture f;
    f.store->open(PaneGroup::build);
    f.store->open(PaneGroup::agents);
    f.store->minimize(PaneGroup::build);
    EXPECT_EQ(ids(f.store->hostedEntries()), (std::vector<std::string>{"build", "agents"}));
    EXPECT_TRUE(f.store->isMinimized(PaneGroup::build));
    // Toggle closes a card that is open and opens it otherwise. Minimized counts as not open, but
    // collapsed counts as open, so the second toggle below removes the card.
    f.store->toggle(PaneGroup::build);
    EXPECT_TRUE(f.store->isOpen(PaneGroup::build)) << "a minimized card comes back";
    f.store->collapse(PaneGroup::build);
    f.store->toggle(PaneGroup::build);
    EXPECT_EQ(f.store->layout().find("build"), nullptr) << "an open collapsed card closes";
    EXPECT_EQ(ids(f.store->hostedEntries()), std::vector<std::string>{"agents"});
    f.store->collapse(PaneGroup::studio);
    EXPECT_EQ(f.store->layout().find("studio"), nullptr) << "collapsing adds nothing";
}

TEST(PaneStore, DeactivationIsToldForCardsThatStopShowing) {
    StoreFixture f;
    f.live();
    f.store->open(ToolPanel::state);
    f.deactivated.clear();
    f.store->collapse(PaneGroup::device);
    // Collapsing the device card reports conditions as well as the opened tab, and the comparison
    // fixes their order.
    EXPECT_EQ(f.deactivated, (std::vector<ToolPanel>{ToolPanel::state, ToolPanel::conditions}));
    f.deactivated.clear();
    // The layout holds only the device card, already collapsed, yet inspector is reported: closing
    // this gate tells that panel even when its card is absent. Two calls give two reports.
    f.store->hasLiveDevice.set(false);
    f.store->hasLiveDevice.set(false);
    EXPECT_EQ(f.deactivated, (std::vector<ToolPanel>{ToolPanel::inspector, ToolPanel::inspector}));
    f.deactivated.clear();
    f.store->showsDeveloperTools.set(false);
    EXPECT_EQ(f.deactivated, std::vector<ToolPanel>{ToolPanel::inspector});
}

// Three cards A (debug), B (device), C (apps) on the right, expanded heights 300/200/100.
struct FitFixture : StoreFixture {
    FitFixture() {
        live();
        // This order gives debug, device and apps the counters 1, 2 and 3, so fitting collapses
        // debug first and keeps apps the longest.
        store->open(PaneGroup::debug);
        store->open(PaneGroup::device);
        store->open(PaneGroup::apps);
    }
    std::map<std::string, double> heights{{"debug", 300}, {"device", 200}, {"apps", 100}};
    std::vector<bool> collapsedFlags() const {
        std::vector<bool> out;
        for (const PaneLayoutEntry& e : store->layout().entries()) {
            out.push_back(e.collapsed);
        }
        return out;
    }
};

TEST(PaneStore, FittingShowsCollapsedCardsWithoutChangingTheSavedLayout) {
    FitFixture f;
    std::string stored = *f.settings.inner.string("devicePaneLayout.unselected");
    // The store ignores a height of 0 itself; PaneLayout::fit given 0 would collapse all but the
    // most recent card.
    f.store->fit(onRight, 0, f.heights);
    EXPECT_EQ(f.collapsedFlags(), (std::vector<bool>{false, false, false})) << "a height of 0 is ignored";
    // The cards need 616. Collapsing debug leaves 36 + 200 + 100 + 16 = 352, still over 300, so
    // device goes too and 188 fits.
    f.store->fit(onRight, 300, f.heights);
    EXPECT_EQ(f.collapsedFlags(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(*f.settings.inner.string("devicePaneLayout.unselected"), stored);
    EXPECT_FALSE(f.store->savedLayout().find("debug")->collapsed);

    // One collapse command shows a card that fitting collapsed, and it becomes the most recent.
    f.store->collapse(PaneGroup::debug);
    EXPECT_EQ(f.collapsedFlags(), (std::vector<bool>{false, true, true}));
    EXPECT_FALSE(f.store->savedLayout().find("debug")->collapsed);
    f.store->fit(onRight, 700, f.heights);
    EXPECT_EQ(f.collapsedFlags(), (std::vector<bool>{false, false, false})) << "room again: expanded again";
}

TEST(PaneStore, InteractEngagesAndScrollsOverHeaders) {
    FitFixture f;
    f.store->columns().setColumnFrame(onRight, {700, 100, 290, 400});
    f.store->columns().paneFrames = {
        {"debug", {700, 100, 290, 36}}, {"device", {700, 144, 290, 200}}, {"apps", {700, 352, 290, 100}}};
    f.store->collapse(PaneGroup::debug);
    f.store->columns().columnLimits[onRight] = 120;
    f.store->columns().interact({710, 110}, std::nullopt);
    // Engages apps last, so the first row below has to change the active group to pass.
    f.store->columns().interact({710, 400}, std::nullopt);
    ASSERT_EQ(f.store->activeGroup(), PaneGroup::apps);

    // The rows run on one store, so offsets carry over: 0 - (-60) = 60, then 60 - 10 = 50. The
    // column scrolls over a collapsed card or a card's header. At y 194 the point is 50 below the
    // top of device and belongs to its content; at y 160 it is 16 below and in the header. There
    // 50 + 500 is cut to the limit of 120. The active group changes even when the scroll is not
    // taken.
    struct Case {
        ShellPoint at;
        std::optional<double> delta;
        bool swallowed;
        double offset;
        std::optional<PaneGroup> active;
    } cases[] = {
        {{710, 110}, -60, true, 60, PaneGroup::debug}, // a collapsed card: the column scrolls
        {{710, 110}, 10, true, 50, PaneGroup::debug}, // a positive delta goes back up
        {{710, 194}, 10, false, 50, PaneGroup::device}, // 50 below the top: the card's own content
        {{710, 160}, -500, true, 120, PaneGroup::device}, // the header band; clamped to the limit
        {{710, 160}, 900, true, 0, PaneGroup::device}, // and to the top
        {{710, 300}, std::nullopt, false, 0, PaneGroup::device},
        {{100, 110}, -10, false, 0, PaneGroup::device}, // outside every column
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.store->columns().interact(c.at, c.delta), c.swallowed) << c.at.y;
        EXPECT_EQ(f.store->columns().columnScroll(onRight), c.offset) << c.at.y;
        EXPECT_EQ(f.store->activeGroup(), c.active) << c.at.y;
    }
    f.store->columns().dragChanged(PaneGroup::apps, {5, 5});
    EXPECT_FALSE(f.store->columns().interact({710, 110}, -10)) << "no column scroll while a card is dragged";
    // The drag has to end first, so that the refusal below comes from the limit of 0, with nothing
    // to scroll, and not from the drag.
    f.store->columns().clearDrag();
    f.store->columns().columnLimits[onRight] = 0;
    EXPECT_FALSE(f.store->columns().interact({710, 110}, -10));
}

TEST(PaneStore, DroppingACardFindsItsPlaceByTheCardsMiddles) {
    FitFixture f;
    f.store->columns().setColumnFrame(onLeft, {0, 100, 290, 500});
    f.store->columns().setColumnFrame(onRight, {700, 100, 290, 500});
    f.store->move(PaneGroup::device, 0, onLeft);
    f.store->columns().paneFrames = {
        {"debug", {700, 100, 290, 300}}, {"device", {0, 100, 290, 200}}, {"apps", {700, 408, 290, 100}}};
    // The index counts the other cards in the column, as PaneLayout::move expects. The middle of
    // device is 100 + 200 / 2 = 200, so y 150 gives 0 and y 250 gives 1. The middle of debug is
    // 250. At y 499 the result is 1, not 2, because the dragged card is left out. A point between
    // the columns has no target.
    struct Case {
        ShellPoint at;
        std::optional<std::pair<PaneSide, int>> target;
    } cases[] = {
        {{10, 150}, std::pair{onLeft, 0}}, // above the middle of the first left card
        {{10, 250}, std::pair{onLeft, 1}}, // below it: the bottom
        {{710, 200}, std::pair{onRight, 0}}, // above the middle of debug, apps' own frame does not count
        {{710, 499}, std::pair{onRight, 1}}, {{400, 300}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.store->columns().dropTarget(PaneGroup::apps, c.at), c.target) << c.at.x << "," << c.at.y;
    }
    f.store->columns().dragChanged(PaneGroup::apps, {0, -300});
    // The card lands by the point given here, 150 on the left, which is above the middle of
    // device.
    f.store->columns().endDrag(PaneGroup::apps, {10, 150});
    EXPECT_EQ(ids(f.store->entries(onLeft)), (std::vector<std::string>{"apps", "device"}));
    EXPECT_EQ(f.store->columns().dragging(), std::nullopt);

    PaneLayout before = f.store->layout();
    f.store->columns().dragChanged(PaneGroup::apps, {3, 3});
    f.store->columns().endDrag(PaneGroup::apps, {400, 300});
    EXPECT_EQ(f.store->layout().entries().size(), before.entries().size());
    EXPECT_EQ(ids(f.store->entries(onLeft)), (std::vector<std::string>{"apps", "device"}))
        << "outside: stays";

    f.store->columns().dragChanged(PaneGroup::device, {3, 3});
    f.store->minimize(PaneGroup::device);
    EXPECT_EQ(f.store->columns().dragging(), std::nullopt) << "a card that stops being open ends its drag";
    // The point lies in the right column, but minimizing already ended the drag, so the late call
    // must not move the card.
    f.store->columns().endDrag(PaneGroup::device, {710, 150});
    EXPECT_EQ(f.store->layout().find("device")->side, onLeft);
}

TEST(PaneStore, DragsEndWithTheKindOrTheGates) {
    FitFixture f;
    f.store->columns().dragChanged(PaneGroup::debug, {1, 2});
    EXPECT_EQ(f.store->activeGroup(), PaneGroup::debug) << "the first step of a drag raises the card";
    // The debug card needs a live device, so closing the gate hides it and must end its drag. Live
    // is set again below so that the second drag can only be ended by the change of kind.
    f.store->hasLiveDevice.set(false);
    EXPECT_EQ(f.store->columns().dragging(), std::nullopt);
    f.live();
    f.store->columns().dragChanged(PaneGroup::debug, {1, 2});
    f.store->selectKind(DeviceKind::iPhone);
    EXPECT_EQ(f.store->columns().dragging(), std::nullopt);
    EXPECT_EQ(f.store->columns().dragTranslation(), ShellSize{});
}

TEST(NetworkPaneState, CountsRequestsAndFailuresPerSession) {
    NetworkPaneState state;
    int told = 0;
    Subscription a = state.requestCount.observe([&](const int&) { ++told; });
    Subscription b = state.failureCount.observe([&](const int&) { ++told; });
    // Counts come from the current rows and are not added up: after a and b, a lone b gives one
    // request. True marks a failure. Rows with the same id count once and the last one decides, so
    // x failed and then x not failed gives one request and no failures.
    struct Case {
        std::vector<NetworkPaneRow> rows;
        std::string session;
        int requests, failures;
    } cases[] = {
        {{{"a", true}, {"b", false}}, "s", 2, 1},
        {{{"b", true}}, "s", 1, 1},
        {{}, "t", 0, 0},
        {{{"x", true}, {"x", false}}, "t", 1, 0},
    };
    for (const Case& c : cases) {
        state.update(c.rows, c.session);
        EXPECT_EQ(state.sessionID.get(), c.session);
        EXPECT_EQ(state.requestCount.get(), c.requests);
        EXPECT_EQ(state.failureCount.get(), c.failures);
    }
    // The rows above changed the counts and may have raised this, so it is reset to watch only the
    // repeated update.
    told = 0;
    state.update({{"x", true}, {"x", false}}, "t");
    EXPECT_EQ(told, 0) << "the same rows notify nobody";

    PaneAttachmentOwner token;
    UUID first = UUID::random();
    UUID second = UUID::random();
    EXPECT_FALSE(token.contains(first));
    // The second view takes over before the first one detaches. Detach clears the owner only when
    // the id matches, so the late call from the first returns false and leaves the second
    // attached.
    token.owner = first;
    token.owner = second;
    EXPECT_FALSE(token.detach(first)) << "a later view took over";
    EXPECT_TRUE(token.contains(second));
    EXPECT_TRUE(token.detach(second));
    EXPECT_FALSE(token.owner.has_value());
}

} // namespace
} // namespace obrisk
