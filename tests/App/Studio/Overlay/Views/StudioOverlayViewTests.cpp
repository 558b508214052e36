#include "App/Studio/OverlayViews/StudioOverlayView.h"

#include "App/Studio/OverlayViews/OverlayPainter.h"

#include "App/Kit/FramedScreen.h"
#include "App/Studio/Overlay/GridGeometry.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace obrisk {
namespace {

// A device surface whose screen lies inset in it, as a framed screen does, painted as a picture.
class ScreenStandIn : public QWidget, public FramedScreen {
public:
    // Margins of 20 and 30 points on both sides give the 433 × 912 surface. Tests change this
    // rectangle directly to move the screen without any Qt event.
    QRectF screen{20, 30, 393, 852};
    // Counts the presses that got past the overlay to the device.
    int presses = 0;
    ScreenStandIn() { resize(433, 912); }
    void setShowsDeviceFrame(bool) override { }
    void setFrameSkin(const DeviceFrameSkin&) override { }
    void setFrameRadiusFraction(std::optional<double>) override { }
    std::optional<double> frameRadiusFraction() const override { return std::nullopt; }
    QRectF screenRect() const override { return screen; }
    std::optional<ShellSize> videoSize() const override { return ShellSize{1179, 2556}; }
    QWidget* screenWidget() override { return this; }

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(30, 30, 30));
        painter.fillRect(screen, QColor(235, 240, 250));
    }
};

// Whether a layer of `overlay` still moves on its clock (the live one): a picture taken before they
// all rest shows them on their way in.
bool animating(StudioOverlayView& overlay) {
    // The clock is read once, so all five layers are judged at the same moment.
    const double now = overlay.motion().now();
    for (const auto& layer : {overlay.design().root, overlay.grid().root, overlay.audit().root,
                              overlay.rulers().root, overlay.loupe().root}) {
        if (layer->animatingAt(now)) {
            return true;
        }
    }
    return false;
}

// The application exists before the fixture's widgets are made.
struct WithApplication {
    // As a base class this is constructed before the fixture's members. SetUp would be too late,
    // because a QWidget needs the application first.
    WithApplication() { test::qtApplication(); }
};

class StudioOverlayViewTest : public testing::Test, private WithApplication {
protected:
    void SetUp() override {
        // Attaching comes before show and settle, so every test starts with the overlay laid out
        // over the surface.
        overlay.attach(&surface);
        overlay.onPick = [this](UnitPoint at) { picks.push_back(at); };
        overlay.onSlider = [this](double at) { slides.push_back(at); };
        surface.show();
        test::settle();
    }
    // Takes surface coordinates, so points on the screen need its offset of 20, 30 added.
    void press(QPoint at) {
        QTest::mousePress(&surface, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&surface, Qt::LeftButton, {}, at);
    }

    // The order matters: members are destroyed in reverse, so the overlay leaves its parent first.
    // If the surface went first, Qt would delete the overlay as its child although it is not on
    // the heap.
    ScreenStandIn surface;
    StudioOverlayView overlay;
    std::vector<UnitPoint> picks;
    std::vector<double> slides;
    OverlayState state;
};

TEST_F(StudioOverlayViewTest, WithEveryOverlayOffClicksReachTheDevice) {
    EXPECT_EQ(overlay.parentWidget(), &surface);
    EXPECT_EQ(overlay.geometry(), surface.rect());
    press({200, 400});
    EXPECT_EQ(surface.presses, 1);
    EXPECT_FALSE(overlay.tracksPointer());
    EXPECT_FALSE(overlay.watchesGeometry());
    EXPECT_EQ(overlay.screenRect(), QRectF(20, 30, 393, 852));
}

TEST_F(StudioOverlayViewTest, TheLoupeTakesClicksOnTheScreenOnly) {
    state.showsMagnifier = true;
    overlay.setState(state);
    EXPECT_TRUE(overlay.tracksPointer());
    EXPECT_TRUE(surface.hasMouseTracking());
    // Integer division gives the point 216, 243. That is 196 / 393 = 0.499 across and 213 / 852 =
    // 0.25 down, hence the tolerance of 0.01.
    press({20 + 393 / 2, 30 + 852 / 4});
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_NEAR(picks[0].x, 0.5, 0.01);
    EXPECT_NEAR(picks[0].y, 0.25, 0.01);
    EXPECT_EQ(surface.presses, 0) << "the loupe took it";
    press({10, 10}); // beside the screen
    EXPECT_EQ(picks.size(), 1u);
    EXPECT_EQ(surface.presses, 1);

    overlay.setState(OverlayState{});
    EXPECT_FALSE(overlay.tracksPointer());
    EXPECT_FALSE(surface.hasMouseTracking()) << "the surface's own tracking comes back";
}

TEST_F(StudioOverlayViewTest, TheSliderDividerIsDraggedWithinTenPointsAndClampedToTheScreen) {
    // The slider needs a design to divide; what the picture shows does not matter here.
    state.design = std::make_shared<const RasterImage>(RasterImage::filled(4, 8));
    state.designMode = DesignMode::slider;
    overlay.setState(state);
    // Relies on the untouched slider position being one half. The true divider is at 216.5 and
    // this is 216, so the presses at 227 and 207 are 10.5 and 9.5 points from it, just outside and
    // just inside the reach of ten.
    const int divider = 20 + static_cast<int>(393 * 0.5);
    press({divider + 11, 400});
    EXPECT_EQ(surface.presses, 1) << "11 points away reaches the device";
    QTest::mousePress(&surface, Qt::LeftButton, {}, QPoint(divider - 9, 400));
    EXPECT_EQ(surface.presses, 1) << "9 points away starts a drag";
    // The moves are built by hand to carry the held left button. 500 lies right of the screen's
    // edge at 413 and 0 lies left of 20, so the position is clamped to 1 and then to 0.
    QMouseEvent far(QEvent::MouseMove, QPointF(500, 400), surface.mapToGlobal(QPointF(500, 400)),
                    Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&surface, &far);
    QMouseEvent before(QEvent::MouseMove, QPointF(0, 400), surface.mapToGlobal(QPointF(0, 400)), Qt::NoButton,
                       Qt::LeftButton, {});
    QApplication::sendEvent(&surface, &before);
    QTest::mouseRelease(&surface, Qt::LeftButton, {}, QPoint(0, 400));
    // Exactly two values: neither the press nor the release reports a position of its own.
    EXPECT_EQ(slides, (std::vector<double>{1, 0}));

    state.designMode = DesignMode::overlay;
    overlay.setState(state);
    press({divider, 400});
    EXPECT_EQ(surface.presses, 2) << "in overlay mode no click is the design's";
}

TEST_F(StudioOverlayViewTest, RulersFollowThePointerAndTheGridRedrawsOnlyWhenItsInputsChange) {
    state.showsRulers = true;
    state.showsGrid = true;
    // 1179 pixels at the guessed density of 3 are 393 pt, the screen's width here, so one widget
    // point is one unit in the readout below.
    state.metrics = studio::ScreenMetrics::guess(ControlDeviceKind::simulator, 1179, 2556);
    overlay.setState(state);
    EXPECT_TRUE(overlay.watchesGeometry());
    EXPECT_EQ(overlay.grid().root->value(LayerKey::opacity), 1);
    // Only the sum is checked, so the test does not depend on how the lines are shared between
    // minor and major.
    EXPECT_EQ(overlay.grid().minor->path.size() + overlay.grid().major->path.size(), 49u + 106u);
    ASSERT_TRUE(overlay.rulers().top->contents);
    // The ruler is drawn in device pixels to stay sharp: at a ratio of 2 its picture is 786 wide.
    EXPECT_EQ(overlay.rulers().top->contents->width,
              static_cast<int>(std::round(393 * overlay.devicePixelRatioF())));

    // The screen's offset is taken off first, then the position is rounded: 196.5 reads as 197.
    overlay.pointerMoved(QPointF(20 + 196.5, 30 + 426));
    EXPECT_EQ(overlay.rulers().readout->text, "197, 426 pt");
    EXPECT_EQ(overlay.rulers().crossX->value(LayerKey::opacity), 1);
    overlay.pointerMoved(QPointF(5, 5));
    EXPECT_EQ(overlay.rulers().crossX->value(LayerKey::opacity), 0) << "off the screen";

    const int rebuilds = overlay.rebuilds();
    overlay.setState(state);
    EXPECT_EQ(overlay.rebuilds(), rebuilds) << "an equal snapshot changes nothing";
    // The picture's address stands for its identity: a redraw would put a new one in its place.
    // Selecting a finding concerns the audit layer alone.
    auto* topPicture = overlay.rulers().top->contents.get();
    OverlayState selected = state;
    selected.selectedFinding = "f1";
    overlay.setState(selected);
    EXPECT_EQ(overlay.rulers().top->contents.get(), topPicture) << "the rulers are not redrawn";

    // Half the old size. The resize is what causes the layout, and the ruler has to be redrawn at
    // the new width.
    surface.screen = QRectF(20, 30, 196.5, 426);
    surface.resize(300, 500);
    test::settle();
    EXPECT_EQ(overlay.drawnRect(), surface.screen) << "the layout follows the screen at once";
    EXPECT_EQ(overlay.rulers().top->contents->width,
              static_cast<int>(std::round(196.5 * overlay.devicePixelRatioF())));
    ASSERT_TRUE(test::settleUntil([&] { return !animating(overlay); })) << "the layers never came to rest";
    QImage shot = test::screenshot(surface, QStringLiteral("studio-overlay-grid-rulers"));
    EXPECT_FALSE(shot.isNull());

    overlay.pointerLeft();
    EXPECT_EQ(overlay.rulers().readout->value(LayerKey::opacity), 0);
}

TEST_F(StudioOverlayViewTest, AuditBoxesTheReadingOrderADesignAtTheDividerAndTheLoupeAreDrawn) {
    using studio::AuditFinding;
    // A design of stripes, and a loupe picture of a red screen.
    RasterImage stripes = RasterImage::filled(60, 120);
    // Bands ten rows high alternate between two blues. No stripe matches the screen's colour, so
    // the pixel check at the end can tell the design from the screen.
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 60; ++x) {
            std::uint8_t* pixel = stripes.row(y) + x * 4;
            pixel[0] = (y / 10) % 2 ? 200 : 60; // blue
            pixel[1] = 120;
            pixel[2] = 40;
        }
    }
    RasterImage red = RasterImage::filled(393, 852);
    for (int y = 0; y < 852; ++y) {
        for (int x = 0; x < 393; ++x) {
            // Byte 2 is red in this picture's default format, as byte 0 is blue in the stripes.
            red.row(y)[x * 4 + 2] = 230;
        }
    }
    state.design = std::make_shared<RasterImage>(stripes);
    state.designMode = DesignMode::slider;
    state.sliderPosition = 0.4;
    state.findings = {{AuditFinding::Rule::missingLabel, "e3", {0.1, 0.3, 0.3, 0.06}, "no label"},
                      {AuditFinding::Rule::smallTarget, "e4", {0.7, 0.3, 0.08, 0.04}, "small"},
                      {AuditFinding::Rule::lowContrast, "e5", {0.1, 0.6, 0.8, 0.05}, "grey on grey"}};
    state.stops = {{1, "e1", {0.1, 0.1, 0.8, 0.06}, "Title"},
                   {2, "e3", {0.1, 0.3, 0.3, 0.06}, "Button"},
                   {3, "e4", {0.7, 0.3, 0.08, 0.04}, "Go"}};
    // The selection holds the finding's own id, not the element's, since one element can have
    // several findings.
    state.selectedFinding = state.findings[0].id();
    state.showsMagnifier = true;
    state.loupe = std::make_shared<RasterImage>(red);
    overlay.setState(state);
    EXPECT_EQ(overlay.audit().boxes.size(), 3u);
    EXPECT_EQ(overlay.audit().badges.size(), 3u);
    // The design is cut at the divider by its mask: 0.4 of 393 points is 157.2.
    EXPECT_EQ(overlay.design().picture->maskWidth, 393 * 0.4);
    // The loupe shows only once the pointer is over the screen; having a picture is not enough.
    overlay.pointerMoved(QPointF(20 + 200, 30 + 600));
    EXPECT_EQ(overlay.loupe().root->value(LayerKey::opacity), 1);
    ASSERT_TRUE(test::settleUntil([&] { return !animating(overlay); })) << "the layers never came to rest";
    QImage shot = test::screenshot(surface, QStringLiteral("studio-overlay-audit-design-loupe"));
    ASSERT_FALSE(shot.isNull());
    // Left of the divider the design shows, right of it the screen.
    double ratio = shot.width() / static_cast<double>(surface.width());
    // 20 points into the screen is left of the divider at 157.2 and 380 is right of it. At 800 of
    // 852 points down, both lie below the audit boxes, the lowest of which ends at 0.65.
    QColor left = shot.pixelColor(static_cast<int>((20 + 20) * ratio), static_cast<int>((30 + 800) * ratio));
    QColor right =
        shot.pixelColor(static_cast<int>((20 + 380) * ratio), static_cast<int>((30 + 800) * ratio));
    EXPECT_EQ(right, QColor(235, 240, 250));
    EXPECT_NE(left, right);
}

// A layer's shadow darkens what lies just below its shape, fading out over the blur's radius,
// and leaves what lies farther away alone.
TEST(OverlayPainter, AShadowFallsUnderTheShapeAndFadesOverItsRadius) {
    test::qtApplication();
    QImage canvas(100, 100, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    auto badge = OverlayLayer::make();
    // Rows 40 to 59 and a corner radius of half the side make a circle. Column 50 runs through its
    // lowest part, where the shadow is sampled.
    badge->frame = {40, 40, 20, 20};
    badge->cornerRadius = 10;
    badge->background = LayerColor{0.04, 0.52, 1, 1};
    badge->shadow = LayerShadow{0.3, 2, 0, 1, 10};
    {
        // The painter lives in its own block so that it has finished with the canvas before the
        // pixels are read.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        OverlayPainter::paint(painter, *badge, 0);
    }
    // Row 61 is the second row below the badge. Darkness has to fall from there to row 62 and be
    // gone at row 70.
    QColor under = canvas.pixelColor(50, 61);
    EXPECT_LT(under.red(), 250) << "just under the badge";
    EXPECT_LT(canvas.pixelColor(50, 62).red(), 255);
    EXPECT_GT(canvas.pixelColor(50, 62).red(), under.red()) << "lighter farther out";
    EXPECT_EQ(canvas.pixelColor(50, 70), QColor(Qt::white)) << "past the radius";
}

TEST_F(StudioOverlayViewTest, TheGeometryWatchCatchesAScreenThatMovedWithoutALayout) {
    state.showsGrid = true;
    state.metrics = studio::ScreenMetrics::guess(ControlDeviceKind::androidPhone, 1080, 2400);
    overlay.setState(state);
    // Only the value that screenRect returns changes, with no resize or move event, so a passing
    // wait proves that the overlay asks for it again by itself.
    surface.screen = QRectF(40, 30, 300, 666);
    // No layout tells the overlay: only its watch can find the new place.
    EXPECT_TRUE(test::settleUntil([&] { return overlay.drawnRect() == surface.screen; }));
    // With nothing left to keep in place, the watch has to stop.
    overlay.setState(OverlayState{});
    EXPECT_FALSE(overlay.watchesGeometry());

    // Audit boxes alone sit on the screen's elements, so they are followed the same way.
    OverlayState audit;
    audit.findings.push_back({studio::AuditFinding::Rule::smallTarget, "e1", {0.1, 0.1, 0.05, 0.02}, "x"});
    overlay.setState(audit);
    EXPECT_TRUE(overlay.watchesGeometry());
    // Moves the screen back, so the rectangle differs from the one last drawn and the wait can't
    // succeed at once.
    surface.screen = QRectF(20, 30, 393, 852);
    EXPECT_TRUE(test::settleUntil([&] { return overlay.drawnRect() == surface.screen; }));
}

} // namespace
} // namespace obrisk
