/*
 * Drives StudioOverlayHost with a fake phone session and checks where its overlay hangs and when
 * the Studio is reset. Selecting the phone brings up a session whose surface carries a real
 * QWidget; the host parents its overlay to that widget. State flows from the switches to the
 * overlay, and slider drags flow back. The fixture keeps the model and the switches, while each
 * test builds its own host before the surface exists, so the first attachment is observed too.
 */
#include "App/Studio/OverlayViews/StudioOverlayHost.h"

#include "App/Kit/WidgetSurface.h"
#include "App/Model/ModelHarness.h"
#include "App/Panes/PaneStore.h"
#include "App/Studio/Overlay/StudioOverlaySource.h"
#include "App/Studio/OverlayViews/StudioOverlayView.h"
#include "QtTestApp.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

// The widget is owned here and not by the host, so a test can destroy it while the session still
// holds the surface. widget() then returns null.
struct DrawnSurface : FakeSurface, WidgetSurface {
    std::unique_ptr<QWidget> view = std::make_unique<QWidget>();
    QWidget* widget() const override { return view.get(); }
};

// Counts the per-device resets the host asks for.
struct CountingSwitches : OverlaySwitches {
    int resets = 0;
    void deviceChanged() override {
        ++resets;
        // The base call must stay: it drops the last device's metrics, which the first test checks
        // besides the count.
        OverlaySwitches::deviceChanged();
    }
};

class StudioOverlayHostTest : public testing::Test {
protected:
    void SetUp() override {
        // The application has to exist before connectWithSurface makes a QWidget.
        test::qtApplication();
        model = &harness.make();
        phone = phoneRow("R5");
        model->inventory().setTargets({phone});
    }
    std::shared_ptr<DrawnSurface> connectWithSurface() {
        auto backend = harness.prepare<FakeAndroidBackend>("R5");
        auto surface = std::make_shared<DrawnSurface>();
        // The surface is put in place before the phone is selected, since selecting starts the
        // session that hands it out. settle then lets the remaining work finish, so that callers
        // see the host attached.
        backend->surfaceValue = surface;
        model->selection().select(phone);
        EXPECT_TRUE(harness.runUntil([&] { return model->sessions().live().contains(phone.id); }));
        harness.settle();
        return surface;
    }

    ModelHarness harness;
    DevicesModel* model = nullptr;
    DeviceTarget phone;
    CountingSwitches studio;
};

TEST_F(StudioOverlayHostTest, FollowsTheShownSurfaceAndResetsTheStudioOnEachNewOne) {
    StudioOverlayHost host(StudioParts::of(*model), studio);
    EXPECT_EQ(host.attachedSurface(), nullptr);
    EXPECT_EQ(studio.resets, 0) << "no surface before and none now";

    // Set before any device is connected, so the reset on attaching has metrics to drop and a
    // switch to keep.
    studio.change([](OverlayState& state) {
        state.showsGrid = true;
        state.metrics = studio::ScreenMetrics::guess(ControlDeviceKind::androidPhone, 1080, 2400);
    });
    auto surface = connectWithSurface();
    EXPECT_EQ(host.attachedSurface(), surface->widget());
    EXPECT_EQ(host.overlay()->parentWidget(), surface->widget());
    EXPECT_EQ(studio.resets, 1);
    EXPECT_FALSE(studio.overlayState().metrics) << "the last device's metrics are dropped";
    EXPECT_TRUE(host.overlay()->state().showsGrid) << "the switches stay";

    // Leaving developer mode detaches the overlay without a reset; coming back counts as a new
    // attachment even though the surface is the same, which takes the count from 1 to 2.
    model->panes().setDeveloperMode(false);
    EXPECT_EQ(host.overlay()->parentWidget(), nullptr) << "no overlays outside developer mode";
    model->panes().setDeveloperMode(true);
    EXPECT_EQ(host.overlay()->parentWidget(), surface->widget());
    EXPECT_EQ(studio.resets, 2) << "attached afresh";

    studio.setSliderPosition(0.25);
    EXPECT_EQ(host.overlay()->state().sliderPosition, 0.25);
    host.overlay()->onSlider(0.75);
    EXPECT_EQ(studio.overlayState().sliderPosition, 0.75) << "a drag goes back to the Studio";
}

TEST_F(StudioOverlayHostTest, ASurfaceThatGoesAwayTakesItsOverlayAndANewOneGetsAnother) {
    StudioOverlayHost host(StudioParts::of(*model), studio);
    auto surface = connectWithSurface();
    // QPointer turns null when its object is deleted, so it can be tested after the surface has
    // taken the overlay with it.
    QPointer<StudioOverlayView> first = host.overlay();
    surface->view.reset();
    EXPECT_TRUE(first.isNull()) << "deleted with its surface, not twice";
    // The old overlay is gone and the surface has no widget to offer, yet update must leave the
    // host with a usable overlay.
    host.update();
    ASSERT_TRUE(host.overlay());
}

} // namespace
} // namespace obrisk
