/*
 * Checks the short texts PaneSummary gives for a pane: per group, and for logs, network, web page,
 * build and caches. Inputs are passed straight in as values or as a lookup function, so nothing
 * here needs a window. Where a result is optional, nullopt means the pane has nothing to say,
 * which is not the same as a text that counts zero.
 */
#include "App/Panes/PaneSummary.h"

#include "DeviceManagement/BuildTypes.h"

#include <gtest/gtest.h>

#include <map>

namespace obrisk {
namespace {

TEST(PaneSummary, TheSelectedPanelWinsThenTabOrder) {
    std::map<ToolPanel, std::string> lines{
        {ToolPanel::logs, "4 lines"}, {ToolPanel::build, "Idle"}, {ToolPanel::caches, "2 GB"}};
    // Answers nullopt for a panel missing from `lines`, which tells ofGroup to ask another panel.
    PaneSummary::Source source = [&lines](ToolPanel panel) -> std::optional<std::string> {
        auto found = lines.find(panel);
        return found == lines.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::build, ToolPanel::build, source), "Idle");
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::build, ToolPanel::caches, source), "2 GB");
    // The inspector has no line, so the group falls back to another of its tabs and logs answers.
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::debug, ToolPanel::inspector, source), "4 lines");
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::studio, ToolPanel::studio, source), std::nullopt);
    EXPECT_EQ(PaneSummary::ofGroup(PaneGroup::debug, ToolPanel::build, source), "Idle")
        << "a selected panel of another group still speaks first";
    EXPECT_EQ(PaneSummary::logs(1), "1 lines");
}

TEST(PaneSummary, NetworkCountsBelongToTheShownDevice) {
    NetworkPaneState state;
    EXPECT_EQ(PaneSummary::network(state, std::nullopt), "0 requests, 0 failed") << "both absent";
    // From here the counts belong to device A: a nullopt or "B" no longer matches, and the answer
    // is nullopt instead of zeros.
    state.update({{"a", false}, {"b", false}, {"c", false}}, "A");
    EXPECT_EQ(PaneSummary::network(state, std::string("A")), "3 requests, 0 failed");
    EXPECT_EQ(PaneSummary::network(state, std::nullopt), std::nullopt);
    EXPECT_EQ(PaneSummary::network(state, std::string("B")), std::nullopt);
}

TEST(PaneSummary, WebSpeaksOnlyWhileThePageCanBeInspected) {
    PaneSummary::WebPage titled{"Checkout", "https://shop.test/pay"};
    PaneSummary::WebPage untitled{"", "https://shop.test/"};
    EXPECT_EQ(PaneSummary::web(true, titled), "Checkout");
    // An empty title counts as none, so the address stands in for it.
    EXPECT_EQ(PaneSummary::web(true, untitled), "https://shop.test/");
    EXPECT_EQ(PaneSummary::web(false, titled), std::nullopt) << "a page still chosen after it went";
    EXPECT_EQ(PaneSummary::web(true, std::nullopt), std::nullopt);
}

TEST(PaneSummary, BuildShowsItsPhaseElseItsOutcome) {
    struct Case {
        std::optional<BuildPhase> phase;
        std::optional<std::string> result;
        bool failed;
        std::string shown;
    };
    // A running phase hides both result and failure, a result text hides the failure flag, and the
    // flag decides only when the other two are absent.
    for (const Case& c : std::vector<Case>{
             {BuildPhase::preparing, std::nullopt, false, "Preparing"},
             {BuildPhase::resolvingArtifact, std::string("Launched"), true, "Resolving artifact"},
             {BuildPhase::launching, std::nullopt, false, "Launching"},
             {std::nullopt, std::string("Launched Demo"), true, "Launched Demo"},
             {std::nullopt, std::nullopt, true, "Failed"},
             {std::nullopt, std::nullopt, false, "Idle"},
         }) {
        EXPECT_EQ(PaneSummary::build(c.phase, c.result, c.failed), c.shown);
    }
}

TEST(PaneSummary, CachesReadAsAFileSize) {
    // Units step by 1000 and the rounded number picks the unit: 999'499 is 999 KB, but 999'500
    // would round to 1000 KB and so reads 1 MB.
    std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},
        {12'345'678, "12.3 MB"},
        {1'000'000'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {999'999'999'999, "1 TB"},
    };
    for (const auto& [bytes, shown] : cases) {
        EXPECT_EQ(PaneSummary::caches(bytes), shown) << bytes;
    }
}

} // namespace
} // namespace obrisk
