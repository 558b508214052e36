/*
 * Checks how successive overlay states turn into audit layers: boxes keyed by finding id, badges
 * keyed by element ref, and one line through the stops. The test drives a single AuditLayers
 * through three states, handing update the new state and the one before it, so each step builds on
 * the layers the last one left. Time comes from VirtualMotion, so a layer that is leaving stays in
 * the tree until the test advances the clock.
 */
#include "App/Studio/Overlay/AuditLayers.h"

#include "MotionFixture.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace auditLayersTests {

using studio::AuditFinding;

OverlayState audited() {
    OverlayState state;
    state.findings = {{AuditFinding::Rule::missingLabel, "e3", {0.1, 0.5, 0.2, 0.05}, "no label"},
                      {AuditFinding::Rule::smallTarget, "e4", {0.5, 0.5, 0.1, 0.05}, "small"}};
    state.stops = {{1, "e1", {0, 0, 0.5, 0.1}, "Title"},
                   {2, "e3", {0.1, 0.5, 0.2, 0.05}, "Button"},
                   {3, "e4", {0.5, 0.5, 0.1, 0.05}, "Go"}};
    return state;
}

TEST(AuditLayers, BoxesAndBadgesFollowTheStateByKeyAndTheLineJoinsTheStopsInOrder) {
    overlaytest::VirtualMotion motion;
    AuditLayers layers;
    LayerRect screen{10, 20, 400, 800};
    OverlayState state = audited();
    layers.update(state, OverlayState{}, screen, false, motion);
    ASSERT_EQ(layers.boxes.size(), 2u);
    const auto& box = layers.boxes.at(state.findings[0].id());
    // Frames are relative to the screen rect, so its origin (10, 20) doesn't appear: 0.1 * 400 - 1
    // = 39 and 0.5 * 800 - 1 = 399, with a size of 80 + 2 by 40 + 2.
    EXPECT_EQ(box->frame, (LayerRect{39, 399, 82, 42})) << "the element's box grown by 1 on each side";
    EXPECT_EQ(box->stroke, AuditLayers::ruleColour(AuditFinding::Rule::missingLabel));
    EXPECT_DOUBLE_EQ(box->lineWidth, 1.5);
    ASSERT_EQ(layers.badges.size(), 3u);
    EXPECT_EQ(layers.badges.at("e1")->text, "1");
    EXPECT_EQ(layers.badges.at("e1")->frame, (LayerRect{90, 30, 20, 20})) << "centred on its stop";
    ASSERT_EQ(layers.path->path.size(), 2u);
    // The segment runs from centre to centre: (200 / 2, 80 / 2) for e1, then (40 + 80 / 2, 400 +
    // 40 / 2) for e3.
    EXPECT_EQ(layers.path->path[0], (LayerSegment{100, 40, 80, 420}));

    // Selecting restyles and keeps the layer; a finding that goes away leaves.
    OverlayState selected = state;
    selected.selectedFinding = state.findings[0].id();
    layers.update(selected, state, screen, false, motion);
    EXPECT_EQ(layers.boxes.at(state.findings[0].id()), box);
    EXPECT_DOUBLE_EQ(box->lineWidth, 2.5);
    EXPECT_DOUBLE_EQ(box->background->alpha, 0.3);

    OverlayState fewer = selected;
    fewer.findings.pop_back();
    fewer.stops.resize(1);
    layers.update(fewer, selected, screen, false, motion);
    // The maps forget a removed key at once, before any time passes; its layer stays under the
    // root until its fade ends.
    EXPECT_EQ(layers.boxes.size(), 1u);
    EXPECT_EQ(layers.badges.size(), 1u);
    EXPECT_TRUE(layers.path->path.empty()) << "no line under two stops";
    motion.advance(2);
    EXPECT_EQ(layers.root->sublayers().size(), 3u) << "the line, one box and one badge once the rest left";
}

} // namespace auditLayersTests
} // namespace obrisk
