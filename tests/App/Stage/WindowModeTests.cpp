/*
 * Checks how the window's mode and frames are stored, and how a controller applies them to a
 * window through the follower. WindowModeStore keeps the mode and one frame per mode in the
 * settings and reports changes through onChange. The controller reacts by switching the fake
 * window and giving the follower a fixed frame in full mode, and windowChanged tells it that the
 * window moved. Separate stores over the same MemorySettings stand for separate runs of the app.
 */
#include "App/Stage/WindowMode.h"

#include "App/Stage/FakeWindow.h"
#include "App/Stage/WindowFollower.h"
#include "Runtime/Settings.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::FakeWindow;
using test::runTicks;

// Matching is case-sensitive, and other text, even an empty string, falls back to compact.
TEST(WindowModeStore, OnlyTheExactTextFullStartsInFullMode) {
    for (auto [stored, expected] :
         {std::pair{"full", WindowMode::full}, std::pair{"Full", WindowMode::compact},
          std::pair{"compact", WindowMode::compact}, std::pair{"", WindowMode::compact}}) {
        MemorySettings settings;
        settings.setValue("windowMode", std::string(stored));
        EXPECT_EQ(WindowModeStore(settings).mode.get(), expected) << stored;
    }
}

TEST(WindowModeStore, SetStoresTheModeAndTellsTheControllerOnlyOnAChange) {
    MemorySettings settings;
    WindowModeStore store(settings);
    std::vector<std::pair<WindowMode, WindowMode>> changes;
    store.onChange = [&](WindowMode from, WindowMode to) { changes.emplace_back(from, to); };
    // The store already starts in compact, so this is no change: nothing is reported, and the
    // settings key stays absent.
    store.set(WindowMode::compact);
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(settings.string("windowMode"));
    store.set(WindowMode::full);
    EXPECT_EQ(settings.string("windowMode"), "full");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::pair(WindowMode::compact, WindowMode::full));
    // A direct write changes only the observed value.
    store.mode.set(WindowMode::compact);
    EXPECT_EQ(settings.string("windowMode"), "full");
}

TEST(WindowModeStore, FramesReadBackAndUnreadableOrEmptyOnesCountAsNone) {
    MemorySettings settings;
    WindowModeStore store(settings);
    store.saveFrame(WindowMode::full, {130.5, 57, 1180, 760});
    EXPECT_EQ(settings.string("windowFrame.full"), "{{130.5, 57}, {1180, 760}}");
    EXPECT_EQ(store.savedFrame(WindowMode::full), (ShellRect{130.5, 57, 1180, 760}));
    // In order: a zero width, a missing height, plain text and a height that is not a number. A
    // frame that fails to parse and one with no area give the same answer as no saved frame.
    for (const char* text : {"{{1, 2}, {0, 760}}", "{{1, 2}, {300}}", "not a frame", "{{1, 2}, {3, nan}}"}) {
        settings.setValue("windowFrame.compact", std::string(text));
        EXPECT_EQ(store.savedFrame(WindowMode::compact), std::nullopt) << text;
    }
}

// Without a saved frame a 1180 x 760 window is centred on the given point: x = 720 - 590 = 130 and
// y = 437 - 380 = 57. A saved frame replaces both the size and the centre. 700 x 300 grows to 860
// x 420 and is pushed back to x = 1440 - 860 = 580 and y = 875 - 420 = 455. In the last case the
// right edge 910.6 rounds out to 911, so the width is 911 - 10 = 901.
TEST(WindowModeStore, FullFrameStartsFromTheSavedFrameWithinMinimumAndScreen) {
    struct Case {
        std::optional<ShellRect> saved;
        ShellRect expected;
    };
    const ShellRect visible{0, 0, 1440, 875};
    const Case cases[] = {
        {std::nullopt, {130, 57, 1180, 760}},
        {ShellRect{1000, 700, 700, 300}, {580, 455, 860, 420}}, // minimums, pushed inside
        {ShellRect{-50, -20, 2000, 1200}, {0, 0, 1440, 875}}, // cut to the screen
        {ShellRect{10.4, 20.6, 900.2, 500}, {10, 20, 901, 501}}, // whole-number edges around it
    };
    for (const Case& c : cases) {
        MemorySettings settings;
        WindowModeStore store(settings);
        if (c.saved) {
            store.saveFrame(WindowMode::full, *c.saved);
        }
        EXPECT_EQ(store.fullFrame({720, 437}, visible), c.expected);
    }
}

struct ModeFixture {
    ModeFixture() : window({400, 0, 955, 875}) { }
    // Builds the follower on first use and returns the same one afterwards. The callbacks other
    // than facts keep their defaults, as these tests do not need them.
    WindowFollower& follower() {
        if (!follower_) {
            follower_.emplace(
                window, WindowFollower::Source{.facts = [] {
                    return WindowFollower::Facts{.live = true, .picture = ShellSize{1170, 2532}};
                }});
        }
        return *follower_;
    }
    MemorySettings settings;
    FakeWindow window;
    // Declared after the window it moves, so it is destroyed first.
    std::optional<WindowFollower> follower_;
};

TEST(WindowModeController, AStoredFullModeIsAppliedAtOnceWithoutAnimation) {
    ModeFixture f;
    // Stored before the store is created, since the mode is read on construction and the
    // controller then applies it without a set call.
    f.settings.setValue("windowMode", std::string("full"));
    WindowModeStore store(f.settings);
    WindowModeController controller(store, f.window, f.follower());
    EXPECT_TRUE(f.window.full);
    // Centring gives x = 877.5 - 590 = 287.5, which the screen limits to 1440 - 1180 = 260.
    // Vertically 57.5 to 817.5 rounds out to 57 and 818, hence the height of 761.
    EXPECT_FALSE(f.window.ticking);
    // Around the window's centre (877.5, 437.5), pushed inside the screen, on whole-number edges.
    EXPECT_EQ(f.window.frame(), (ShellRect{260, 57, 1180, 761}));
}

TEST(WindowModeController, FullThenCompactComesBackWhereTheCompactWindowWas) {
    ModeFixture f;
    WindowModeStore store(f.settings);
    WindowModeController controller(store, f.window, f.follower());
    // Read after the follower has fitted the window, so this is the fitted frame and not the
    // fixture's start frame.
    ShellRect compact = f.window.frame();
    store.set(WindowMode::full);
    EXPECT_TRUE(f.window.full);
    // The compact frame is saved during the switch, before any tick moves the window; otherwise
    // there would be no place to return to.
    EXPECT_EQ(store.savedFrame(WindowMode::compact), compact);
    runTicks(f.follower(), f.window);
    EXPECT_EQ(f.window.frame(), *f.follower().fixedFrame());
    store.set(WindowMode::compact);
    EXPECT_FALSE(f.window.full);
    runTicks(f.follower(), f.window);
    EXPECT_EQ(f.window.frame(), compact);
}

TEST(WindowModeController, MovingAFullWindowIsRememberedButTheFollowersOwnAnimationIsNot) {
    ModeFixture f;
    WindowModeStore store(f.settings);
    WindowModeController controller(store, f.window, f.follower());
    controller.windowChanged(); // compact: nothing
    EXPECT_FALSE(store.savedFrame(WindowMode::full));
    store.set(WindowMode::full);
    f.follower().tick(1.0);
    controller.windowChanged(); // the follower's animation moved it
    EXPECT_FALSE(store.savedFrame(WindowMode::full));
    runTicks(f.follower(), f.window);
    // The animation has settled by now, so this move counts as the person's own and windowChanged
    // saves it.
    f.window.drag({200, 100, 1000, 700});
    controller.windowChanged();
    EXPECT_EQ(store.savedFrame(WindowMode::full), (ShellRect{200, 100, 1000, 700}));
    // The follower now leaves the moved window alone.
    f.follower().follow(true);
    EXPECT_EQ(f.window.frame(), (ShellRect{200, 100, 1000, 700}));
    EXPECT_FALSE(f.window.ticking);
    // A later switch to full mode, in this or a later run, uses the moved frame.
    WindowModeStore later(f.settings);
    EXPECT_EQ(later.fullFrame({720, 437}, {0, 0, 1440, 875}), (ShellRect{200, 100, 1000, 700}));
}

} // namespace
} // namespace obrisk
