#include "App/Panes/PaneGeometry.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace PaneColumnGeometry;

TEST(PaneColumnGeometry, ColumnsHugThePictureOrTheirSlot) {
    ShellRect leftSlot{0, 0, 306, 800};
    ShellRect rightSlot{700, 0, 306, 800};
    struct Case {
        PaneSide side;
        std::optional<ShellRect> phone;
        ShellRect slot;
        double x;
    } cases[] = {
        {PaneSide::right, std::nullopt, rightSlot, 708}, // not laid out: slot's min x + 8
        {PaneSide::left, ShellRect{306, 0, 0, 0}, leftSlot, 8}, // zero width: slot's max x − 8 − 290
        {PaneSide::right, ShellRect{306, 56, 394, 600}, rightSlot, 708},
        {PaneSide::right, ShellRect{306, 56, 300, 600}, rightSlot, 700}, // raised to the slot
        {PaneSide::left, ShellRect{250, 56, 394, 600}, leftSlot, -48}, // never clamped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(columnX(c.side, c.phone, c.slot, 290), c.x);
    }
}

TEST(PaneColumnGeometry, ColumnRectanglesKeepTheBandsFree) {
    ShellRect slot{0, 10, 306, 800};
    struct Case {
        PaneSide side;
        double rowHeight, devicesHeight;
        bool showsDevices;
        ShellRect rect;
    } cases[] = {
        {PaneSide::left, 800, 300, false, {8, 66, 290, 652}},
        {PaneSide::left, 800, 300, true, {8, 374, 290, 344}},
        {PaneSide::right, 800, 0, false, {8, 110, 290, 608}},
        {PaneSide::right, 148, 0, false, {8, 110, 290, 0}},
        {PaneSide::left, 400, 300, true, {8, 374, 290, 0}}, // the list's top beyond the usable height
    };
    for (const Case& c : cases) {
        EXPECT_EQ(columnRect(c.side, {slot, c.rowHeight, c.devicesHeight, c.showsDevices}, 8, 290), c.rect);
    }
    EXPECT_EQ(devicesMaxHeight(652, false), 652);
    EXPECT_EQ(devicesMaxHeight(652, true), 280);
    EXPECT_DOUBLE_EQ(devicesMaxHeight(400, true), 180);
}

TEST(PaneStackGeometry, ExpandedHeightsShareTheColumn) {
    EXPECT_EQ(PaneStackGeometry::expandedHeight(400, 3, 500), 312);
    EXPECT_EQ(PaneStackGeometry::expandedHeight(400, 3, 100), 136);
    EXPECT_EQ(PaneStackGeometry::expandedHeight(400, 3, std::nullopt), 260);
    EXPECT_EQ(PaneStackGeometry::expandedHeight(0, 2, 400), 36) << "no frame yet: a header";
}

struct StackFixture : ::testing::Test {
    PaneStore store;
    std::map<std::string, double> measured{{"agents", 500}, {"build", 500}, {"apps", 500}};
    StackFixture() {
        store.hasLiveDevice.set(true);
        store.open(PaneGroup::agents);
        store.open(PaneGroup::build);
        store.open(PaneGroup::apps);
    }
    std::map<std::string, ShellPoint> origins(const std::map<std::string, double>& heights) const {
        std::map<std::string, ShellPoint> out;
        for (const PaneCardPlacement& card : PaneStackGeometry::place(store, heights)) {
            out[card.entry.id] = card.origin;
        }
        return out;
    }
};

TEST_F(StackFixture, CardsStackAndScrollByAtMostTheOverflow) {
    store.columns().setColumnFrame(PaneSide::right, {700, 100, 290, 500});
    std::map<std::string, double> partial{{"agents", 500}, {"apps", 500}}; // build has not reported
    PaneStackGeometry::fit(store, partial);
    EXPECT_TRUE(store.layout() == store.savedLayout()) << "no fit on a guessed height";
    EXPECT_EQ(PaneStackGeometry::totalHeight(store, PaneSide::right, partial), 412 + 260 + 412 + 16);
    EXPECT_EQ(store.columns().columnLimits.at(PaneSide::right), 600) << "limits are set anyway";
    store.columns().paneFrames["agents"] = {700, 100, 290, 412};
    EXPECT_TRUE(store.columns().interact({710, 110}, -1000));
    EXPECT_EQ(origins(partial).at("agents").y, 100 - 600);
    EXPECT_EQ(origins(partial).at("build").y, 100 - 600 + 420);

    // Every card reported: the two least recent (the click engaged agents) collapse, the column
    // fits and the old scroll offset shifts nothing.
    PaneStackGeometry::fit(store, measured);
    EXPECT_EQ(PaneStackGeometry::totalHeight(store, PaneSide::right, measured), 412 + 36 + 36 + 16);
    EXPECT_EQ(store.columns().columnLimits.at(PaneSide::right), 0);
    EXPECT_EQ(origins(measured).at("agents"), (ShellPoint{700, 100}));
    EXPECT_EQ(origins(measured).at("apps"), (ShellPoint{700, 100 + 412 + 8 + 36 + 8}));
}

TEST_F(StackFixture, UnframedSidesAndUnknownIdsAreLeftAlone) {
    PaneStackGeometry::fit(store, measured);
    EXPECT_TRUE(store.columns().columnLimits.empty());
    for (const PaneCardPlacement& card : PaneStackGeometry::place(store, measured)) {
        EXPECT_EQ(card.expandedHeight, 36);
        EXPECT_TRUE(card.visible);
    }
    store.minimize(PaneGroup::build);
    std::vector<PaneCardPlacement> cards = PaneStackGeometry::place(store, measured);
    ASSERT_EQ(cards.size(), 3U) << "a minimized card stays hosted, to fade out";
    EXPECT_FALSE(cards[1].visible);
}

TEST(PaneStackGeometry, ClickRectanglesFollowTheColumnOrTheDrag) {
    PaneCardPlacement card{{"debug", PaneSide::right, false, false, 1},
                           PaneGroup::debug,
                           300,
                           {700, 50},
                           {700, 100, 290, 500},
                           true};
    EXPECT_EQ(PaneStackGeometry::clickRect(card, 290, false, {}), (ShellRect{700, 100, 290, 250}));
    EXPECT_EQ(PaneStackGeometry::clickRect(card, 290, true, {-400, 20}), (ShellRect{300, 70, 290, 300}));
    card.entry.collapsed = true;
    EXPECT_EQ(PaneStackGeometry::clickRect(card, 290, false, {}), std::nullopt)
        << "scrolled out of its column";
    card.origin.y = 120;
    EXPECT_EQ(PaneStackGeometry::clickRect(card, 290, false, {}), (ShellRect{700, 120, 290, 36}));
}

TEST(PaneRail, CapacityAndSplit) {
    EXPECT_EQ(PaneRailGeometry::capacity(240), 8);
    EXPECT_EQ(PaneRailGeometry::capacity(200), 6);
    EXPECT_EQ(PaneRailGeometry::capacity(30), 1);
    std::vector<PaneGroup> all(allPaneGroups.begin(), allPaneGroups.end());
    using G = PaneGroup;
    struct Case {
        int capacity;
        std::set<PaneGroup> open;
        std::vector<PaneGroup> shown, hidden;
    } cases[] = {
        {8, {}, all, {}},
        {6, {}, {G::agents, G::debug, G::device, G::apps, G::network}, {G::performance, G::build, G::studio}},
        {6,
         {G::studio, G::build},
         {G::agents, G::debug, G::network, G::build, G::studio},
         {G::device, G::performance, G::apps}},
        {1, {G::debug}, {}, all},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PaneRailSplit::split(all, c.capacity, c.open), (PaneRailSplit::Result{c.shown, c.hidden}))
            << c.capacity;
    }
    PaneStore store;
    EXPECT_EQ(PaneRailGeometry::rect(store), std::nullopt);
    store.columns().setColumnFrame(PaneSide::right, {700, 100, 0, 500});
    EXPECT_EQ(PaneRailGeometry::rect(store), std::nullopt);
    store.columns().setColumnFrame(PaneSide::right, {700, 100, 290, 500});
    EXPECT_EQ(PaneRailGeometry::rect(store), (ShellRect{700, 56, 290, 36}));
}

TEST(PaneCardGeometry, TabBarsWidthItemsAndResizing) {
    PaneStore store;
    store.hasLiveDevice.set(true);
    EXPECT_EQ(PaneCardGeometry::tabBar(store, PaneGroup::debug), 38);
    EXPECT_EQ(PaneCardGeometry::tabBar(store, PaneGroup::network), 0) << "web needs a page";
    EXPECT_EQ(PaneCardGeometry::contentHeight(300, 38), 226);
    EXPECT_EQ(PaneCardGeometry::contentHeight(50, 38), 0);
    using Item = PaneCardGeometry::WidthItem;
    EXPECT_EQ(PaneCardGeometry::widthItem(479), (Item{"Narrow Pane", 290}));
    EXPECT_EQ(PaneCardGeometry::widthItem(478.5), (Item{"Widen Pane", 480}));
    EXPECT_EQ(PaneCardGeometry::widthItem(std::nullopt), (Item{"Widen Pane", 480}));
    struct Case {
        PaneSide side;
        double travel, width;
    } cases[] = {{PaneSide::right, 80, 380},
                 {PaneSide::right, -80, 290},
                 {PaneSide::right, 500, 600},
                 {PaneSide::left, -80, 380},
                 {PaneSide::left, 80, 290}};
    for (const Case& c : cases) {
        store.setWidth(PaneCardGeometry::resizedWidth(c.side, 300, c.travel), c.side);
        EXPECT_EQ(store.columnWidth(c.side), c.width) << c.travel;
    }
}

} // namespace
} // namespace obrisk
