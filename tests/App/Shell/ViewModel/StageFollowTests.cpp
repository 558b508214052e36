#include "App/Shell/ViewModel/StageFollow.h"

#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Stage/FakeWindow.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using shell::ConnectionPhase;
using shell::DeviceKind;
using shell::DeviceTarget;
using test::FakeShellModel;
using test::FakeWindow;

// The stage follower as the app wires it: facts from the model, a noted picture stored back in it.
struct StageFollowFixture {
    StageFollowFixture() {
        DeviceTarget target = DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 16", "",
                                                 DeviceAvailability::ready());
        model.rows = {target};
        model.selected = target.id;
        model.live = {target.id};
        model.shownPhase = ConnectionPhase::live();
    }
    WindowFollower& make() {
        follower.emplace(window, WindowFollower::Source{
                                     .facts = [this] { return StageFollow::facts(model, true); },
                                     .notePicture = [this](ShellSize size) { model.setPictureSize(size); },
                                 });
        return *follower;
    }

    FakeShellModel model;
    FakeWindow window{{200, 0, 1000, 875}};
    std::optional<WindowFollower> follower;
};

TEST(StageFollow, TheWindowTakesTheShapeOfThePictureTheSurfaceShowsNow) {
    StageFollowFixture f;
    // The model's stored size is only what the follower last noted: a stale portrait must not win.
    f.model.picture = ShellSize{1170, 2532};
    f.model.shownPicture = ShellSize{2532, 1170}; // the device turned
    WindowFollower& follower = f.make();
    ShellRect wide = f.window.frame();
    EXPECT_EQ(f.model.pictureSize(), (ShellSize{2532, 1170})) << "the surface's picture is stored";
    // A landscape phone of long edge 780 is 780 wide before the screen's fit: the window is wider
    // than the sides plus a portrait phone could make it.
    EXPECT_GT(wide.width, 612 + 500);
    EXPECT_LT(wide.height, 875);

    f.model.shownPicture = ShellSize{1170, 2532}; // and back
    follower.follow(false);
    EXPECT_EQ(f.window.frame().width, 612 + 343) << "height-bound portrait: 343 x 727";
    EXPECT_EQ(f.model.pictureSize(), (ShellSize{1170, 2532}));

    // No picture yet (a surface before its first frame): the phone without a picture, and the stored
    // size is left as it was.
    f.model.shownPicture.reset();
    follower.follow(false);
    EXPECT_EQ(f.model.pictureSize(), (ShellSize{1170, 2532}));
    EXPECT_EQ(f.window.frame().width, 612 + 364) << "the 1:2 phone of a 727 height";
}

TEST(StageFollow, AWiderSideColumnWidensTheWindowInsteadOfNarrowingThePicture) {
    StageFollowFixture f;
    f.model.shownPicture = ShellSize{1170, 2532};
    f.make();
    ShellRect before = f.window.frame();
    f.model.panes().setWidth(400, PaneSide::right);
    f.model.panes().open(ToolPanel::agents);
    WindowFollower::Facts facts = StageFollow::facts(f.model, true);
    EXPECT_EQ(facts.extra.right, 110);
    EXPECT_EQ(facts.extra.left, 0);
    f.follower->follow(false);
    ShellRect after = f.window.frame();
    EXPECT_EQ(after.width, before.width + 110);
    EXPECT_EQ(after.x, before.x) << "the phone keeps its place; the window grows on the right";
}

} // namespace
} // namespace obrisk
