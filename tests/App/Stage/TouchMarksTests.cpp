/*
 * Checks the timing functions that turn a recorded contact and a given moment into a drawn touch
 * mark and its trail. heldContact builds the contact, a test sets endedAt to release it, and the
 * queries take the current time in seconds as an argument, so no clock or window is involved.
 * needsFollowUp is checked beside mark because it decides whether further frames are requested.
 */
#include "App/Stage/TouchMarks.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Contact = TouchFeedbackChannel::Contact;

// Leaves the end time empty, so the finger counts as still down until a test sets endedAt. A point
// is {x, y, time}, with time on the same scale as downAt.
Contact heldContact(double downAt, std::vector<TouchFeedbackChannel::Point> points) {
    return Contact{TouchFeedbackChannel::Source::human,
                   0,
                   TouchFeedbackChannel::Phase::down,
                   std::move(points),
                   std::nullopt,
                   downAt};
}

TEST(TouchMarks, SpringsStartAtZeroAndSettleOnOne) {
    EXPECT_EQ(TouchMarks::press(0), 0);
    EXPECT_NEAR(TouchMarks::press(2), 1, 1e-6);
    EXPECT_GT(TouchMarks::press(0.22), 1); // under-damped: it overshoots
    EXPECT_LT(TouchMarks::fade(0.13), 1);
    EXPECT_GT(TouchMarks::fade(0.13), 0);
    EXPECT_LT(TouchMarks::fade(1), 1); // critically damped: never past its target
}

TEST(TouchMarks, AHeldFingerShrinksAndSettlesWithoutFollowUps) {
    Contact held = heldContact(10, {{0.5, 0.5, 10}});
    std::optional<TouchMarks::Mark> mark = TouchMarks::mark(held, 11, false);
    ASSERT_TRUE(mark);
    EXPECT_NEAR(mark->scale, 1 - 0.14 * TouchMarks::press(1.0), 1e-12);
    EXPECT_EQ(mark->opacity, 1);
    EXPECT_TRUE(TouchMarks::needsFollowUp({held}, 10.2, false)); // still pressing in
    EXPECT_FALSE(TouchMarks::needsFollowUp({held}, 10.31, false));
    // The press-in is long over here, so only the trail can ask for more frames. At 11.2 both
    // points are young enough to form a segment; at 11.25 the point from 11 is 0.25 s old, and a
    // single remaining point draws nothing.
    Contact moving = heldContact(10, {{0.5, 0.5, 11}, {0.6, 0.5, 11.1}});
    EXPECT_TRUE(TouchMarks::needsFollowUp({moving}, 11.2, false)); // a young trail point
    EXPECT_FALSE(TouchMarks::needsFollowUp({moving}, 11.25, false));
}

TEST(TouchMarks, ATapSwellsFadesAndIsGoneWithin042Seconds) {
    Contact tap = heldContact(10, {{0.5, 0.5, 10}, {0.5, 0.5, 10.05}});
    tap.endedAt = 10.05;
    std::optional<TouchMarks::Mark> early = TouchMarks::mark(tap, 10.1, false);
    std::optional<TouchMarks::Mark> later = TouchMarks::mark(tap, 10.3, false);
    ASSERT_TRUE(early && later);
    EXPECT_GT(later->scale, early->scale);
    EXPECT_LT(later->opacity, early->opacity);
    EXPECT_FALSE(TouchMarks::mark(tap, 10.05 + 0.42, false));
    EXPECT_TRUE(TouchMarks::needsFollowUp({tap}, 10.1, false));
}

TEST(TouchMarks, ReducedMotionKeepsTheScaleAndFadesLinearly) {
    Contact tap = heldContact(10, {{0.5, 0.5, 10}});
    tap.endedAt = 10;
    // 0.21 s of the 0.42 s fade have passed, so the opacity is 1 - 0.21 / 0.42 = 0.5.
    std::optional<TouchMarks::Mark> half = TouchMarks::mark(tap, 10.21, true);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->scale, 1);
    EXPECT_NEAR(half->opacity, 0.5, 1e-12);
    EXPECT_FALSE(TouchMarks::mark(tap, 10.42, true));
    EXPECT_FALSE(TouchMarks::needsFollowUp({heldContact(10, {{0.5, 0.5, 10}})}, 10.1, true));
}

TEST(TouchMarks, TheTrailKeepsYoungPointsAndTapersWithAge) {
    Contact single = heldContact(10, {{0.5, 0.5, 10}});
    EXPECT_TRUE(TouchMarks::trail(single, 10.1).empty());
    Contact path = heldContact(10, {{0.1, 0.1, 9.5}, {0.2, 0.2, 10.0}, {0.3, 0.3, 10.12}, {0.4, 0.4, 10.2}});
    std::vector<TouchMarks::Segment> trail = TouchMarks::trail(path, 10.24 - 1e-9);
    ASSERT_EQ(trail.size(), 2u); // the 9.5 point is too old, 10.0 is just young enough
    EXPECT_NEAR(trail[0].width, 2, 1e-6);
    // This segment's older point is 0.12 s old, half of the 0.24 s limit, hence strength 0.5. The
    // first segment's older point is about to expire, hence its width of only 2.
    EXPECT_NEAR(trail[1].strength, 0.5, 1e-6);
    EXPECT_NEAR(trail[1].width, 6, 1e-6);
}

} // namespace
} // namespace obrisk
