// The inspector's motion rules: what moves, what only fades, and where a moving element is drawn.

#include "App/Panels/Inspector/InspectorMotion.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using InspectorMotion::Change;

TEST(InspectorMotion, UnderReducedMotionFoldsAndFramesJumpWhileEverythingElseStillFades) {
    struct Case {
        Change change;
        bool movesNormally;
        bool movesReduced;
    };
    const Case cases[] = {
        {Change::panel, true, true},          {Change::rowFill, true, true},
        {Change::rowCopied, true, true},      {Change::rowFold, true, false},
        {Change::overlayFrames, true, false}, {Change::overlayFades, true, true},
        {Change::copySymbol, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InspectorMotion::moves(c.change, false), c.movesNormally) << static_cast<int>(c.change);
        EXPECT_EQ(InspectorMotion::moves(c.change, true), c.movesReduced) << static_cast<int>(c.change);
    }
    EXPECT_DOUBLE_EQ(InspectorMotion::spring.response, 0.25);
    EXPECT_DOUBLE_EQ(InspectorMotion::spring.dampingFraction, 0.86);
}

TEST(InspectorMotion, CardsSlideFromTheTopEdgeByTheirHeightAndTheCopiedMarkGrowsFromNineTenths) {
    struct Case {
        StageMotion::Transition transition;
        double shown;
        bool reduced;
        StageMotion::Look look;
    };
    const Case cases[] = {
        {InspectorMotion::panelTransition(64), 0, false, {0, 1, -64}},
        {InspectorMotion::panelTransition(64), 0.5, false, {0.5, 1, -32}},
        {InspectorMotion::panelTransition(64), 1, false, {1, 1, 0}},
        {InspectorMotion::panelTransition(64), 0.5, true, {0.5, 1, 0}}, // reduced: a fade only
        {InspectorMotion::copiedMark, 0, false, {0, 0.9, 0}},
        {InspectorMotion::copiedMark, 0.5, false, {0.5, 0.95, 0}},
        {InspectorMotion::copiedMark, 0.5, true, {0.5, 1, 0}},
    };
    for (const Case& c : cases) {
        StageMotion::Look look = StageMotion::look(c.transition, c.shown, c.reduced);
        EXPECT_NEAR(look.opacity, c.look.opacity, 1e-9) << c.shown << " " << c.reduced;
        EXPECT_NEAR(look.scale, c.look.scale, 1e-9) << c.shown << " " << c.reduced;
        EXPECT_NEAR(look.offset, c.look.offset, 1e-9) << c.shown << " " << c.reduced;
    }
}

TEST(InspectorMotion, AFrameGlidesBetweenTwoPlacesAndStaysPutWhenItComesOrGoes) {
    UnitRect a{0.1, 0.2, 0.3, 0.4};
    UnitRect b{0.5, 0.6, 0.1, 0.2};
    std::optional<UnitRect> half = InspectorMotion::glide(a, b, 0.5);
    ASSERT_TRUE(half);
    EXPECT_NEAR(half->x, 0.3, 1e-12);
    EXPECT_NEAR(half->y, 0.4, 1e-12);
    EXPECT_NEAR(half->width, 0.2, 1e-12);
    EXPECT_NEAR(half->height, 0.3, 1e-12);
    // A spring overshoots its target a little and comes back.
    EXPECT_GT(InspectorMotion::glide(a, b, 1.02)->x, b.x);
    struct Case {
        std::optional<UnitRect> from;
        std::optional<UnitRect> to;
        std::optional<UnitRect> drawn;
    };
    const Case cases[] = {
        {std::nullopt, b, b}, // appears where it is
        {a, std::nullopt, a}, // leaves from where it was
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<UnitRect> drawn = InspectorMotion::glide(c.from, c.to, 0.3);
        ASSERT_EQ(drawn.has_value(), c.drawn.has_value());
        if (drawn) {
            EXPECT_EQ(drawn->x, c.drawn->x);
            EXPECT_EQ(drawn->width, c.drawn->width);
        }
    }
}

TEST(InspectorMotion, ASymbolIsReplacedByShrinkingAwayAndGrowingInOrByACrossFade) {
    using Swap = InspectorMotion::SymbolSwap;
    struct Case {
        double progress;
        bool reduced;
        Swap swap;
    };
    const Case cases[] = {
        {0, false, {{1, 1, 0}, {0, 0.5, 0}}},
        {0.5, false, {{0.5, 0.75, 0}, {0.5, 0.75, 0}}},
        {1, false, {{0, 0.5, 0}, {1, 1, 0}}},
        {0.25, true, {{0.75, 1, 0}, {0.25, 1, 0}}},
    };
    for (const Case& c : cases) {
        Swap swap = InspectorMotion::symbolSwap(c.progress, c.reduced);
        EXPECT_NEAR(swap.outgoing.opacity, c.swap.outgoing.opacity, 1e-9) << c.progress;
        EXPECT_NEAR(swap.outgoing.scale, c.swap.outgoing.scale, 1e-9) << c.progress;
        EXPECT_NEAR(swap.incoming.opacity, c.swap.incoming.opacity, 1e-9) << c.progress;
        EXPECT_NEAR(swap.incoming.scale, c.swap.incoming.scale, 1e-9) << c.progress;
    }
    EXPECT_DOUBLE_EQ(InspectorMotion::chevronAngle(0), 0);
    EXPECT_DOUBLE_EQ(InspectorMotion::chevronAngle(1), 90);
}

} // namespace
} // namespace obrisk
