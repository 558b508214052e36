#include "App/Panes/PaneCatalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace obrisk {
namespace {

TEST(PaneCatalogue, RawValuesMatchExactlyAndRoundTrip) {
    for (ToolPanel panel : allToolPanels) {
        EXPECT_EQ(toolPanelNamed(rawValue(panel)), panel);
        EXPECT_EQ(PaneDescriptor::lookup(panel).id, panel) << "the table is in case order";
    }
    for (PaneGroup group : allPaneGroups) {
        EXPECT_EQ(paneGroupNamed(rawValue(group)), group);
    }
    EXPECT_EQ(toolPanelNamed("appData"), ToolPanel::appData);
    EXPECT_EQ(toolPanelNamed("appdata"), std::nullopt);
    EXPECT_EQ(toolPanelNamed("AppData"), std::nullopt);
    EXPECT_EQ(paneGroupNamed("debug"), PaneGroup::debug);
    EXPECT_EQ(paneGroupNamed("inspector"), std::nullopt) << "a panel is no group";
    EXPECT_EQ(toolPanelNamed("debug"), std::nullopt);
}

TEST(PaneCatalogue, EveryPanelSitsInExactlyOneGroupInTabOrder) {
    std::multiset<ToolPanel> seen;
    for (PaneGroup group : allPaneGroups) {
        ASSERT_FALSE(tabs(group).empty());
        for (ToolPanel panel : tabs(group)) {
            seen.insert(panel);
            EXPECT_EQ(groupOf(panel), group);
        }
    }
    EXPECT_EQ(seen.size(), allToolPanels.size());
    for (ToolPanel panel : allToolPanels) {
        EXPECT_EQ(seen.count(panel), 1U) << rawValue(panel);
    }
    EXPECT_EQ(tabs(PaneGroup::apps).front(), ToolPanel::apps) << "tab order, not case order";
}

TEST(PaneCatalogue, LabelsAndLiveDeviceNeeds) {
    EXPECT_EQ(PaneDescriptor::lookup(ToolPanel::appData).tabLabel(), "App data");
    EXPECT_EQ(PaneDescriptor::lookup(ToolPanel::appData).title, "App Data");
    EXPECT_EQ(PaneDescriptor::lookup(ToolPanel::reports).tabLabel(), "Crashes");
    EXPECT_EQ(PaneDescriptor::lookup(ToolPanel::inspector).tabLabel(), "Inspector");
    EXPECT_EQ(PaneDescriptor::lookup(ToolPanel::metrics).tabLabel(), "Live");
    std::set<ToolPanel> withoutDevice;
    for (const PaneDescriptor& row : PaneDescriptor::all()) {
        if (!row.needsLiveDevice) {
            withoutDevice.insert(row.id);
        }
    }
    EXPECT_EQ(withoutDevice, (std::set<ToolPanel>{ToolPanel::agents, ToolPanel::tune, ToolPanel::caches}));
    EXPECT_EQ(title(PaneGroup::performance), "Performance");
    EXPECT_EQ(symbol(PaneGroup::debug), "ladybug");
}

} // namespace
} // namespace obrisk
