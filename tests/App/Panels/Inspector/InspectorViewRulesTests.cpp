#include "App/Panels/Inspector/InspectorViewRules.h"

#include "App/Panels/Inspector/InspectorTool.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include "InspectorNodes.h"

namespace obrisk {
namespace {

using inspectortest::element;

class InspectorViewRulesTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    VirtualClock clock;
    std::shared_ptr<InspectorTool> tool = std::make_shared<InspectorTool>(main, clock);
};

TEST_F(InspectorViewRulesTest, ButtonsFollowTheToolAndTheReasons) {
    auto buttons = InspectorPanelButtons::of(*tool, std::nullopt, false);
    EXPECT_EQ(buttons[0].title, "Inspect elements");
    EXPECT_EQ(buttons[1].title, "Keep refreshing");
    EXPECT_EQ(buttons[2].title, "Reload");
    for (const ToolButtonState& button : buttons) {
        EXPECT_FALSE(button.disabledReason) << button.title;
    }
    // Popped out: only inspecting is refused.
    buttons = InspectorPanelButtons::of(*tool, std::nullopt, true);
    EXPECT_EQ(buttons[0].disabledReason, poppedOutReason);
    EXPECT_FALSE(buttons[1].disabledReason);
    EXPECT_FALSE(buttons[2].disabledReason);
    // Not offered: all three carry the model's reason.
    buttons = InspectorPanelButtons::of(*tool, "Connect a device first.", true);
    for (const ToolButtonState& button : buttons) {
        EXPECT_EQ(button.disabledReason, "Connect a device first.") << button.title;
    }
    tool->isInspecting.set(true);
    tool->isLive.set(true);
    buttons = InspectorPanelButtons::of(*tool, std::nullopt, false);
    EXPECT_EQ(buttons[0].title, "Stop inspecting");
    EXPECT_TRUE(buttons[0].active);
    EXPECT_EQ(buttons[1].title, "Stop refreshing");
    EXPECT_TRUE(buttons[1].active);
}

TEST_F(InspectorViewRulesTest, StatusPicksTheFirstThatApplies) {
    using K = InspectorPanelStatus::Kind;
    auto status = [&](std::optional<std::string> unsupported = std::nullopt) {
        return InspectorPanelStatus::of(*tool, unsupported);
    };
    EXPECT_EQ(status().kind, K::empty);
    EXPECT_EQ(status().symbol, "viewfinder");
    EXPECT_EQ(status().text, "Nothing on screen to inspect.");
    tool->setSearch("zzz");
    EXPECT_EQ(status().text, "Nothing matches.");
    EXPECT_EQ(status().symbol, "line.3.horizontal.decrease");
    tool->isLoading.set(true);
    EXPECT_EQ(status().kind, K::loading);
    tool->message.set("The reader is gone.");
    EXPECT_EQ(status().kind, K::message);
    EXPECT_TRUE(status().isError);
    EXPECT_FALSE(status("Connect a device first.").isError) << "a reason is plain, not an error";
    tool->isRecovering.set(true);
    EXPECT_EQ(status().kind, K::recovering);
    EXPECT_EQ(status().text, "Recovering accessibility\u2026");
    tool->isRecovering.set(false);
    tool->message.set(std::nullopt);
    tool->rows.set({InspectorRow{0, element("a", "button", {}), false}});
    EXPECT_EQ(status().kind, K::none) << "rows while loading show the rows";
}

TEST_F(InspectorViewRulesTest, ReadingKeyRowLookAndWords) {
    EXPECT_FALSE(inspectorReadingKey(false, "sim#1", {100, 200}));
    EXPECT_EQ(inspectorReadingKey(true, "sim#1", {100, 200}), "sim#1#false");
    EXPECT_EQ(inspectorReadingKey(true, "sim#1", {200, 100}), "sim#1#true");
    EXPECT_EQ(inspectorReadingKey(true, std::nullopt, {}), "#false");

    struct Row {
        int depth;
        double leading;
    };
    for (Row row : {Row{0, 8}, Row{3, 32}, Row{8, 72}, Row{12, 72}}) {
        EXPECT_EQ(InspectorRowLook::of(row.depth, false, false, false, false).leading, row.leading);
    }
    EXPECT_EQ(InspectorRowLook::of(0, true, true, true, true).fill, InspectorRowLook::Fill::pinned);
    EXPECT_EQ(InspectorRowLook::of(0, true, true, true, false).fill, InspectorRowLook::Fill::hover);
    EXPECT_EQ(InspectorRowLook::of(0, true, true, false, false).disclosureLabel, "Expand");
    EXPECT_FALSE(InspectorRowLook::of(0, false, false, false, false).disclosure);

    ControlNode node = element("x", "button", {});
    node.label = "button";
    node.value = "On";
    EXPECT_EQ(InspectWords(node).name, "On");
    node.id = "go";
    node.label = "go";
    node.value = "";
    node.nativeClass = "UIButton";
    EXPECT_FALSE(InspectWords(node).name) << "the id is never repeated as the name, and no class with an id";
    EXPECT_EQ(InspectWords(node).id, "go");
    ControlNode bare = element("y", "image", {});
    bare.nativeClass = "UIImageView";
    EXPECT_EQ(InspectWords(bare).name, "UIImageView");
    bare.nativeClass = "image";
    EXPECT_FALSE(InspectWords(bare).name);
}

TEST_F(InspectorViewRulesTest, SelectionCardAndOverlayLayers) {
    EXPECT_TRUE(InspectSelectionCard::of(*tool, {}).showsHint);
    ControlNode button = element("b", "button", {0.25, 0.5, 0.5, 0.25});
    button.label = "Go";
    ControlNode root = element("r", "application", {0, 0, 1, 1});
    root.children = {button};
    tool->pinned.set(button);
    InspectSelectionCard card = InspectSelectionCard::of(*tool, {1000, 2000});
    EXPECT_FALSE(card.showsHint);
    EXPECT_EQ(card.selector, "{}") << "no tree held";
    EXPECT_EQ(card.size, "500 \u00d7 500");
    tool->copied.set(InspectorTool::Copied{"b", true});
    card = InspectSelectionCard::of(*tool, {});
    EXPECT_EQ(card.selectorButton, "Copy selector");
    EXPECT_EQ(card.frameButton, "Copied");
    EXPECT_EQ(card.size, "50% \u00d7 25%");

    // Overlay: 114 x 214 holds a 100 x 200 picture at (7, 7); the hovered pinned element is not drawn twice.
    tool->highlight.set(button);
    InspectOverlayLayers layers = InspectOverlayLayers::of(*tool, {114, 214}, {1000, 2000});
    EXPECT_EQ(layers.screen, (ShellRect{7, 7, 100, 200}));
    EXPECT_FALSE(layers.hovered);
    EXPECT_TRUE(layers.gaps.empty());
    EXPECT_EQ(layers.labelled->ref, "b");
    EXPECT_EQ(layers.pinnedRect, (ShellRect{32, 107, 50, 50}));
    ControlNode inner = element("i", "text", {0.3, 0.55, 0.1, 0.1});
    tool->highlight.set(inner);
    layers = InspectOverlayLayers::of(*tool, {114, 214}, {1000, 2000});
    EXPECT_EQ(layers.gaps.size(), 4U);
    EXPECT_EQ(layers.labelled->ref, "i");
    EXPECT_FALSE(layers.pointerArea);

    EXPECT_EQ(InspectOverlayLayers::fraction({7, 7, 100, 200}, 7, 7), (UnitPoint{0, 0}));
    EXPECT_EQ(InspectOverlayLayers::fraction({7, 7, 100, 200}, 57, 107), (UnitPoint{0.5, 0.5}));
    EXPECT_FALSE(InspectOverlayLayers::fraction({7, 7, 100, 200}, 107, 50)) << "the right edge is off";
    EXPECT_FALSE(InspectOverlayLayers::fraction({7, 7, 0, 200}, 7, 50));
}

} // namespace
} // namespace obrisk
