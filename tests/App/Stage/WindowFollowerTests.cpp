/*
 * Drives a window follower and its spring against a fake window and checks where the window ends
 * up. Tests change the fixture's facts and then call follow, which either sets the frame at once
 * or starts ticks; tick or runTicks then moves the window towards settledTarget. Dragging, hiding
 * or resizing the fake window between ticks stands for outside changes during an animation. The
 * last two tests use the spring directly, without a follower.
 */
#include "App/Stage/WindowFollower.h"

#include "App/Stage/FakeWindow.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::FakeWindow;
using test::runTicks;

// The follower over a window, with facts the test changes.
struct FollowerFixture {
    // The default start frame is only a starting point: constructing the follower in make()
    // already moves the window to its target.
    explicit FollowerFixture(ShellRect start = {400, 0, 1000, 875}) : window(start) { }

    // Facts that construction depends on must be set before this call. The callbacks capture this
    // and read the fixture's fields when they are called, so later changes to facts or
    // reduceMotion reach the same follower, and the fixture must stay in place while the follower
    // lives.
    WindowFollower& make() {
        follower.emplace(window, WindowFollower::Source{
                                     .facts = [this] { return facts; },
                                     .notePicture = [this](ShellSize size) { noted = size; },
                                     .refreshOrientation = [this] { ++orientationReads; },
                                     .reduceMotion = [this] { return reduceMotion; },
                                 });
        return *follower;
    }

    // Declared before the follower, which works on this window, so that the follower is destroyed
    // first.
    FakeWindow window;
    WindowFollower::Facts facts{.live = true, .longEdge = 780, .picture = ShellSize{1170, 2532}};
    bool reduceMotion = false;
    std::optional<ShellSize> noted;
    int orientationReads = 0;
    std::optional<WindowFollower> follower;
};

TEST(WindowFollower, CompactTargetFitsThePhoneAndKeepsItsPlaceWhenAPaneOpensAndCloses) {
    FollowerFixture f({422.5, 0, 955, 875}); // centred on (900, 437.5)
    WindowFollower& follower = f.make();
    // s = 727 / 780 (the height limits it): a 343 x 727 phone, the window 955 wide.
    EXPECT_EQ(f.window.frame(), (ShellRect{423, 0, 955, 875}));
    EXPECT_EQ(f.noted, (ShellSize{1170, 2532}));

    // The extra width goes to the left: x falls from 423 to 123 while the right edge stays at 423
    // + 955 = 123 + 1255 = 1378, so the phone does not move on the screen.
    f.facts.extra = {300, 0};
    follower.follow(false);
    EXPECT_EQ(f.window.frame(), (ShellRect{123, 0, 1255, 875})); // grew 300 to the left

    f.facts.extra = {0, 0};
    follower.follow(false);
    EXPECT_EQ(f.window.frame(), (ShellRect{423, 0, 955, 875})); // shrank back on the left
}

TEST(WindowFollower, APaneNearTheLeftEdgeMovesThePhoneRightInstead) {
    FollowerFixture f({0, 0, 955, 875});
    WindowFollower& follower = f.make();
    f.facts.extra = {300, 0};
    follower.follow(false);
    // There is no room left of x = 0, so the extra 300 extends the right edge from 955 to 1255
    // instead.
    EXPECT_EQ(f.window.frame().x, 0);
    EXPECT_EQ(f.window.frame().width, 1255);
}

TEST(WindowFollower, AScreenNarrowerThanTheSideSlotsKeepsAUsablePhone) {
    FollowerFixture f({0, 0, 400, 600});
    // The screen has to change before make(), because the follower fits the window while it is
    // constructed.
    f.window.setScreen(ShellRect{0, 0, 500, 700});
    f.make();
    ShellRect frame = f.window.frame();
    // The fit alone would give a scale below zero; the phone keeps at least its smallest size and
    // the window reaches past the screen on the right, never to a negative size.
    EXPECT_GE(frame.width, StageLayout::sideSlots + 70);
    EXPECT_GT(frame.height, 0);
    EXPECT_EQ(frame.x, 500 - frame.width);
    EXPECT_EQ(frame.height, 700);
}

TEST(WindowFollower, AnUnchangedTargetChangesNothingAndDoesNotRestartAnAnimation) {
    FollowerFixture f;
    WindowFollower& follower = f.make();
    f.facts.longEdge = 600;
    follower.follow(true);
    ASSERT_TRUE(f.window.ticking);
    follower.tick(10.0);
    ShellRect during = f.window.frame();
    // frameSets counts writes to the window, so it also catches a second follow that writes the
    // same frame again, which comparing frames alone would miss.
    int sets = f.window.frameSets;
    follower.follow(true);
    EXPECT_TRUE(f.window.ticking);
    EXPECT_EQ(f.window.frameSets, sets);
    EXPECT_EQ(f.window.frame(), during);
    runTicks(follower, f.window);
    EXPECT_FALSE(follower.isMoving());
    EXPECT_EQ(f.window.frame(), *follower.settledTarget());
}

TEST(WindowFollower, ReducedMotionOrACoveredWindowJumpsAtOnce) {
    // Each round leaves one reason to jump: first reduced motion with a visible window, then
    // normal motion with a hidden one. Both ask for an animation with follow(true) and must not
    // get one.
    for (bool reduce : {true, false}) {
        FollowerFixture f;
        WindowFollower& follower = f.make();
        f.reduceMotion = reduce;
        f.window.setVisible(reduce);
        f.facts.longEdge = 600;
        follower.follow(true);
        EXPECT_FALSE(f.window.ticking);
        EXPECT_EQ(f.window.frame(), *follower.settledTarget());
    }
}

TEST(WindowFollower, TheAnimationCarriesOnFromWhereThePersonDraggedTheWindow) {
    FollowerFixture f;
    WindowFollower& follower = f.make();
    ShellRect before = f.window.frame();
    f.facts.longEdge = 600;
    follower.follow(true);
    follower.tick(10.0);
    follower.tick(10.0 + 1.0 / 120);
    ShellRect now = f.window.frame();
    // Moves the window without changing its size, which the follower takes as an offset to keep. A
    // change of size is treated differently, as the WindowSpring resize test shows.
    f.window.drag(now.offsetBy(-100, 40));
    runTicks(follower, f.window, 5, 10.1);
    ShellRect settled = *follower.settledTarget();
    EXPECT_EQ(f.window.frame().width, settled.width);
    // settledTarget does not include the drag, so the window ends 100 left of it and 40 below.
    // Centres are compared because the size is still changing when the drag happens.
    EXPECT_EQ(f.window.frame().midX(), settled.midX() - 100);
    EXPECT_EQ(f.window.frame().midY(), settled.midY() + 40);
    EXPECT_NE(f.window.frame().x, before.x);
}

TEST(WindowFollower, AWindowHiddenDuringAnAnimationEndsOnItsTargetAtOnce) {
    FollowerFixture f;
    WindowFollower& follower = f.make();
    f.facts.longEdge = 600;
    follower.follow(true);
    follower.tick(10.0);
    f.window.setVisible(false);
    // The jump to the target is made by this call, so it has to follow the loss of visibility; it
    // also stops the ticks.
    follower.finishIfHidden();
    EXPECT_FALSE(f.window.ticking);
    EXPECT_EQ(f.window.frame(), *follower.settledTarget());
}

TEST(WindowFollower, ATickWithoutSpringsStopsTheTicksAndChangesNothing) {
    FollowerFixture f;
    WindowFollower& follower = f.make();
    // Starts the ticks behind the follower's back, so a tick arrives although no animation is
    // running.
    f.window.startTicks();
    int sets = f.window.frameSets;
    follower.tick(1.0);
    EXPECT_FALSE(f.window.ticking);
    EXPECT_EQ(f.window.frameSets, sets);
}

TEST(WindowFollower, ChoosingADeviceTargetsTheWelcomeFrameAndAFixedFrameWinsOverBoth) {
    FollowerFixture f({500, 100, 955, 700});
    // Set before make() so that the first placement already uses the welcome frame. It is centred
    // on the start frame's middle: 500 + 955 / 2 = 977.5 and 100 + 700 / 2 = 450.
    f.facts.choosingDevice = true;
    WindowFollower& follower = f.make();
    EXPECT_EQ(f.window.frame(), StageLayout::welcomeFrame({977.5, 450}, {0, 0, 1440, 875}));
    follower.setFixedFrame(ShellRect{130, 57, 1180, 760});
    // choosingDevice is still true here, so the result shows that the fixed frame takes
    // precedence.
    follower.follow(false);
    EXPECT_EQ(f.window.frame(), (ShellRect{130, 57, 1180, 760}));
}

TEST(WindowFollower, TheProbeFollowsOnlyWhileLiveAndVisible) {
    FollowerFixture f;
    WindowFollower& follower = f.make();
    // The baseline is taken after make(), so a read made during construction does not count.
    int reads = f.orientationReads;
    f.facts.live = false;
    follower.probe();
    f.facts.live = true;
    f.facts.stageVisible = false;
    follower.probe();
    EXPECT_EQ(f.orientationReads, reads);
    f.facts.stageVisible = true;
    follower.probe();
    EXPECT_EQ(f.orientationReads, reads + 1);
}

TEST(WindowSpring, ThePersonResizingTheWindowStopsTheSpring) {
    FakeWindow window({100, 100, 400, 800});
    WindowSpring spring(window, [] { return false; });
    spring.move({100, 100, 800, 400});
    spring.tick(1.0);
    ShellRect now = window.frame();
    // The width changes by 30 between two ticks, so the frame is no longer the one the spring
    // left. It gives up its target and keeps the new width.
    window.drag({now.x, now.y, now.width + 30, now.height});
    spring.tick(1.0 + 1.0 / 120);
    EXPECT_FALSE(spring.isMoving());
    EXPECT_EQ(window.frame().width, now.width + 30);
}

TEST(WindowSpring, SettlesExactlyOnTheTarget) {
    FakeWindow window({100, 100, 400, 800});
    WindowSpring spring(window, [] { return false; });
    spring.move({300, 50, 808, 503});
    int ticks = runTicks(spring, window);
    EXPECT_FALSE(spring.isMoving());
    // Compared exactly, not within a tolerance: the animation must end on the target itself and
    // leave no remainder.
    EXPECT_EQ(window.frame(), (ShellRect{300, 50, 808, 503}));
    EXPECT_LT(ticks, 120); // a response of 0.42 s settles well within a second
}

} // namespace
} // namespace obrisk
