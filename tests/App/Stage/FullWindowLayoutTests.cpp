#include "App/Stage/FullWindowLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace obrisk {
namespace {

TEST(FullWindowLayout, TheToolColumnIsTheStoredRightWidthButNeverBelow320) {
    const std::pair<std::optional<double>, double> cases[] = {
        {std::nullopt, 320}, {290, 320}, {319, 320}, {450, 450}, {600, 600}};
    for (auto [stored, width] : cases) {
        EXPECT_EQ(FullWindowLayout::toolColumnWidth(stored), width) << stored.value_or(-1);
    }
    EXPECT_EQ(FullWindowLayout::fixedCentreRows, 134);
}

TEST(FullWindowLayout, TheStageFillsItsRowWhenFittingElseKeepsTheLongEdgeCentredWithinTheRow) {
    const ShellRect row{300, 46, 500, 800};
    const ShellSize portrait{1170, 2532};
    const ShellSize landscape{2532, 1170};
    struct Case {
        const char* name;
        bool fits;
        double longEdge;
        std::optional<ShellSize> picture;
        ShellRect frame;
    };
    const Case cases[] = {
        {"fitting fills the row whatever the long edge", true, 600, portrait, row},
        {"a smaller long edge is kept, centred", false, 600, portrait, {408, 146, 285, 600}},
        {"a long edge taller than the row shrinks to its height", false, 1400, portrait, {363, 46, 374, 800}},
        {"a wide device shrinks to the row's width", false, 1400, landscape, {300, 329, 500, 234}},
        {"without a picture, a 1:2 device", false, 600, std::nullopt, {400, 146, 300, 600}},
    };
    for (const Case& c : cases) {
        ShellRect frame = FullWindowLayout::stageFrame(row, c.fits, c.longEdge, c.picture);
        EXPECT_EQ(frame.x, c.frame.x) << c.name;
        EXPECT_EQ(frame.y, c.frame.y) << c.name;
        EXPECT_EQ(frame.width, c.frame.width) << c.name;
        EXPECT_EQ(frame.height, c.frame.height) << c.name;
    }
    EXPECT_EQ(FullWindowLayout::stageFrame({0, 0, 0, 0}, false, 600, portrait).width, 0)
        << "no room, no stage";
}

// The filled row draws the device as large as the row holds: that edge, drawn at a chosen size,
// fills the row's width or its height.
TEST(FullWindowLayout, TheFittedLongEdgeIsTheDeviceTheRowHoldsWhole) {
    const ShellSize portrait{1170, 2532};
    const ShellSize landscape{2532, 1170};
    struct Case {
        const char* name;
        ShellRect row;
        std::optional<ShellSize> picture;
        double edge;
    };
    const Case cases[] = {
        {"a tall row: the row's height", {300, 46, 500, 800}, portrait, 800},
        {"a narrow row: what its width holds", {0, 0, 300, 800}, portrait, (300 - 14) * 2532.0 / 1170 + 14},
        {"a wide device in a tall row: the row's width", {0, 0, 500, 800}, landscape, 500},
        {"a wide device in a low row: what its height holds",
         {0, 0, 900, 300},
         landscape,
         (300 - 14) * 2532.0 / 1170 + 14},
        {"without a picture, a 1:2 device", {0, 0, 300, 800}, std::nullopt, 600},
        {"no room", {0, 0, 0, 800}, portrait, 0},
    };
    for (const Case& c : cases) {
        const double edge = FullWindowLayout::fittedLongEdge(c.row, c.picture);
        EXPECT_NEAR(edge, c.edge, 1e-9) << c.name;
        if (edge > 0) {
            ShellRect drawn =
                FullWindowLayout::stageFrame(c.row, false, edge, c.picture.value_or(ShellSize{}));
            EXPECT_TRUE(std::abs(drawn.width - c.row.width) <= 1 ||
                        std::abs(drawn.height - c.row.height) <= 1)
                << c.name << ": " << drawn.width << "x" << drawn.height;
        }
    }
}

std::vector<PaneGroup> groupsOf(const std::vector<ToolRow>& rows) {
    std::vector<PaneGroup> groups;
    for (const ToolRow& row : rows) {
        groups.push_back(row.group);
    }
    return groups;
}

const ToolRow& rowOf(const std::vector<ToolRow>& rows, PaneGroup group) {
    auto found =
        std::find_if(rows.begin(), rows.end(), [&](const ToolRow& row) { return row.group == group; });
    EXPECT_NE(found, rows.end());
    return *found;
}

TEST(FullToolColumn, ListsTheOfferedGroupsWithWhatTheyNeedAndTheirTabs) {
    PaneStore panes;
    panes.showsDeveloperTools.set(false);
    std::vector<ToolRow> rows = FullToolColumn::rows(panes);
    EXPECT_EQ(groupsOf(rows), (std::vector<PaneGroup>{PaneGroup::agents, PaneGroup::apps}));
    EXPECT_EQ(rowOf(rows, PaneGroup::apps).detail, std::nullopt) << "one offered panel: no tab list";

    panes.showsDeveloperTools.set(true);
    rows = FullToolColumn::rows(panes);
    EXPECT_EQ(rows.size(), 8u) << "Network stays listed without a web page";
    EXPECT_TRUE(rowOf(rows, PaneGroup::agents).enabled);
    EXPECT_TRUE(rowOf(rows, PaneGroup::build).enabled) << "caches need no live device";
    const ToolRow& debug = rowOf(rows, PaneGroup::debug);
    EXPECT_FALSE(debug.enabled);
    EXPECT_EQ(debug.opacity, 0.45);
    EXPECT_EQ(debug.tooltip, "Connect a device to use Debug");
    EXPECT_EQ(debug.detail, "Inspector, Logs, Crashes");
    EXPECT_EQ(debug.symbol, "ladybug");
    EXPECT_EQ(rowOf(rows, PaneGroup::network).detail, std::nullopt) << "web is not offered without a page";
    EXPECT_EQ(rowOf(rows, PaneGroup::agents).tooltip, "Agents");
}

// A row reads its group's summary, as a collapsed card does, while the group can be used: the
// current tab's own line first, else the first of its tabs that has one. A group that cannot be used
// now, or has no line, lists its offered tabs instead.
TEST(FullToolColumn, ARowsDetailIsItsGroupsSummaryWhileTheGroupCanBeUsed) {
    PaneStore panes;
    panes.showsDeveloperTools.set(true);
    PaneSummary::Source summaries = [](ToolPanel panel) -> std::optional<std::string> {
        if (panel == ToolPanel::build) {
            return "Idle";
        }
        if (panel == ToolPanel::caches) {
            return "2 KB";
        }
        if (panel == ToolPanel::logs) {
            return "12 lines";
        }
        return std::nullopt;
    };
    std::vector<ToolRow> rows = FullToolColumn::rows(panes, summaries);
    EXPECT_EQ(rowOf(rows, PaneGroup::build).detail, "2 KB") << "no device: the caches tab is the current one";
    EXPECT_EQ(rowOf(rows, PaneGroup::debug).detail, "Inspector, Logs, Crashes") << "no device: the tabs";
    EXPECT_EQ(rowOf(rows, PaneGroup::agents).detail, std::nullopt) << "one tab and no summary";

    panes.hasLiveDevice.set(true);
    rows = FullToolColumn::rows(panes, summaries);
    EXPECT_EQ(rowOf(rows, PaneGroup::build).detail, "Idle") << "never the caches' size under the build tab";
    EXPECT_EQ(rowOf(rows, PaneGroup::debug).detail, "12 lines") << "the inspector tab has none: the logs'";
    EXPECT_EQ(rowOf(rows, PaneGroup::device).detail, "State, Conditions") << "no summary: the tabs";
    panes.select(ToolPanel::caches);
    EXPECT_EQ(rowOf(FullToolColumn::rows(panes, summaries), PaneGroup::build).detail, "2 KB");
}

TEST(FullToolColumn, ARowOpensItsCardAndTheDotTellsOpenFromMinimized) {
    PaneStore panes;
    panes.hasLiveDevice.set(true);
    EXPECT_EQ(rowOf(FullToolColumn::rows(panes), PaneGroup::debug).dotOpacity, std::nullopt);

    FullToolColumn::open(panes, PaneGroup::debug);
    EXPECT_EQ(panes.activeGroup(), PaneGroup::debug);
    EXPECT_TRUE(FullToolColumn::showsPane(panes.activeGroup(), false));
    EXPECT_FALSE(FullToolColumn::showsPane(panes.activeGroup(), true)) << "Back to tools";
    EXPECT_EQ(rowOf(FullToolColumn::rows(panes), PaneGroup::debug).dotOpacity, 1.0);

    FullToolColumn::open(panes, PaneGroup::apps);
    panes.minimize(PaneGroup::debug);
    EXPECT_EQ(rowOf(FullToolColumn::rows(panes), PaneGroup::debug).dotOpacity, 0.4);
    EXPECT_EQ(panes.activeGroup(), PaneGroup::apps);
    FullToolColumn::open(panes, PaneGroup::debug);
    EXPECT_EQ(panes.activeGroup(), PaneGroup::debug) << "a minimized card comes back in front";
    EXPECT_FALSE(panes.isMinimized(PaneGroup::debug));

    panes.close(PaneGroup::debug);
    EXPECT_EQ(panes.activeGroup(), PaneGroup::apps) << "the next most recent card";
    panes.close(PaneGroup::apps);
    EXPECT_FALSE(FullToolColumn::showsPane(panes.activeGroup(), false)) << "the list";
}

TEST(FullToolPane, TheWidthButtonWidensUntil479AndNarrowsFromThere) {
    struct Row {
        std::optional<double> stored;
        const char* title;
        const char* symbol;
        double next;
    };
    const Row rows[] = {
        {std::nullopt, "Widen Debug", "arrow.up.left.and.arrow.down.right", 480},
        {478, "Widen Debug", "arrow.up.left.and.arrow.down.right", 480},
        {479, "Narrow Debug", "arrow.down.right.and.arrow.up.left", 290},
        {480, "Narrow Debug", "arrow.down.right.and.arrow.up.left", 290},
        {600, "Narrow Debug", "arrow.down.right.and.arrow.up.left", 290},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FullToolPane::widthButton(PaneGroup::debug, row.stored),
                  (FullToolPane::WidthButton{row.title, row.symbol, row.next}))
            << row.stored.value_or(-1);
    }
    EXPECT_EQ(FullWindowLayout::toolColumnWidth(FullToolPane::narrowed), 320) << "a narrowed column";
}

TEST(FullToolPane, OnlyDebugAndNetworkOfferThePairSwitch) {
    for (PaneGroup group : allPaneGroups) {
        EXPECT_EQ(FullToolPane::showsPairSwitch(group),
                  group == PaneGroup::debug || group == PaneGroup::network)
            << FullToolColumn::title(group);
    }
}

TEST(ToolColumnTransition, ThePaneMovesOnTheTrailingSideTheListOnTheLeading) {
    using ToolColumnTransition::Frame;
    struct Row {
        double progress;
        bool leavingIsPane;
        bool enteringIsPane;
        bool reduced;
        Frame frame;
    };
    const Row rows[] = {
        {0, false, true, false, {{0, 1}, {320, 0}}}, // list to pane: the pane comes from the right
        {0.5, false, true, false, {{-160, 0.5}, {160, 0.5}}},
        {1, false, true, false, {{-320, 0}, {0, 1}}},
        {0.25, true, false, false, {{80, 0.75}, {-240, 0.25}}}, // back: the list comes from the left
        {0.5, true, true, false, {{160, 0.5}, {160, 0.5}}}, // another group's pane
        {0.5, false, true, true, {{0, 0.5}, {0, 0.5}}}, // reduced motion: a fade only
        {1.01, false, true, false, {{-323.2, 0}, {-3.2, 1}}}, // the spring's overshoot moves, never glows
    };
    for (const Row& row : rows) {
        Frame frame =
            ToolColumnTransition::at(row.progress, row.leavingIsPane, row.enteringIsPane, row.reduced, 320);
        EXPECT_NEAR(frame.leaving.offset, row.frame.leaving.offset, 1e-9) << row.progress;
        EXPECT_NEAR(frame.leaving.opacity, row.frame.leaving.opacity, 1e-9) << row.progress;
        EXPECT_NEAR(frame.entering.offset, row.frame.entering.offset, 1e-9) << row.progress;
        EXPECT_NEAR(frame.entering.opacity, row.frame.entering.opacity, 1e-9) << row.progress;
    }
}

TEST(ToolColumnTransition, ASpringOfResponse038ComesToRestInHalfASecondReducedMotionIn012) {
    EXPECT_EQ(ToolColumnTransition::progress(0, false), 0);
    double previous = 0;
    double peak = 0;
    for (double t = 0.01; t < 0.6; t += 0.01) {
        double p = ToolColumnTransition::progress(t, false);
        if (t < 0.3) {
            EXPECT_GT(p, previous) << "rising at " << t;
        }
        peak = std::max(peak, p);
        previous = p;
    }
    EXPECT_GT(ToolColumnTransition::progress(0.1, false), 0.3) << "most of the way within a tenth";
    EXPECT_LT(peak, 1.01) << "damped at 0.84: under one percent beyond";
    EXPECT_FALSE(ToolColumnTransition::finished(0.45, false));
    EXPECT_TRUE(ToolColumnTransition::finished(0.5, false));
    EXPECT_EQ(ToolColumnTransition::progress(0.5, false), 1);

    EXPECT_NEAR(ToolColumnTransition::progress(0.06, true), 0.5, 1e-9) << "linear";
    EXPECT_FALSE(ToolColumnTransition::finished(0.119, true));
    EXPECT_EQ(ToolColumnTransition::progress(0.12, true), 1);
}

} // namespace
} // namespace obrisk
