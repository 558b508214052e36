#include "App/Panes/PaneSummary.h"

#include <gtest/gtest.h>

#include <map>

namespace obrisk {
namespace {

TEST(PaneSummary, TheSelectedPanelWinsThenTabOrder) {
    std::map<ToolPanel, std::string> lines{
        {ToolPanel::logs, "4 lines"}, {ToolPanel::build, "Idle"}, {ToolPanel::caches, "2 GB"}};
    PaneSummary::Source source = [&lines](ToolPanel panel) -> std::optional<std::string> {
        auto found = lines.find(panel);
        return found == lines.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::build, ToolPanel::build, source), "Idle");
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::build, ToolPanel::caches, source), "2 GB");
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::debug, ToolPanel::inspector, source), "4 lines");
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::studio, ToolPanel::studio, source), std::nullopt);
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::debug, ToolPanel::build, source), "Idle")
        << "a selected panel of another group still speaks first";
    EXPECT_EQ(PaneSummary::logs(1), "1 lines");
}

TEST(PaneSummary, NetworkCountsBelongToTheShownDevice) {
    NetworkPaneState state;
    EXPECT_EQ(PaneSummary::network(state, std::nullopt), "0 requests, 0 failed") << "both absent";
    state.update({{"a", false}, {"b", false}, {"c", false}}, "A");
    EXPECT_EQ(PaneSummary::network(state, std::string("A")), "3 requests, 0 failed");
    EXPECT_EQ(PaneSummary::network(state, std::nullopt), std::nullopt);
    EXPECT_EQ(PaneSummary::network(state, std::string("B")), std::nullopt);
}

} // namespace
} // namespace obrisk
