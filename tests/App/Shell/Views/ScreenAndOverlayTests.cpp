#include "App/Shell/Views/MirrorScreenView.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "App/Shell/Views/TouchFeedbackOverlay.h"
#include "Devices/Contract/TouchFeedbackChannel.h"
#include "QtTestApp.h"
#include "Runtime/MainExecutor.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::qtApplication;
using test::settle;

// Runs the channel's wake-ups where the Qt loop runs them.
class QtMain final : public MainExecutor {
public:
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    }
    bool isMainThread() const override { return true; }
};

QImage solidPicture(QColor colour, int width = 1170, int height = 2532) {
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(colour);
    return picture;
}

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(MirrorScreenView, ThePictureSitsInsideItsBezelWhichHidesWhenTheFrameIsOff) {
    qtApplication();
    MirrorScreenView screen;
    screen.resize(400, 800);
    screen.setPicture(solidPicture(QColor(30, 120, 220)));
    screen.setFrameSkin(DeviceFrameSkin::phone());
    screen.setFrameRadiusFraction(0.145);
    QRectF inner = screen.screenRect();
    // 1170 x 2532 fitted into (7, 7, 386, 786): 363.2 wide, centred.
    EXPECT_NEAR(inner.height(), 786, 0.01);
    EXPECT_NEAR(inner.center().x(), 200, 0.01);
    EXPECT_EQ(screen.bezel().layout().frame().y, 0);

    QImage framed = render(screen);
    EXPECT_EQ(framed.pixelColor(200, 400), QColor(30, 120, 220));
    // Left of the screen, inside the body: dark glass.
    QColor glass = framed.pixelColor(static_cast<int>(inner.left()) - 3, 400);
    EXPECT_LT(glass.value(), 40);
    EXPECT_EQ(glass.alpha(), 255);
    // Outside the body: nothing drawn.
    EXPECT_EQ(framed.pixelColor(2, 400).alpha(), 0);

    screen.setShowsDeviceFrame(false);
    QImage bare = render(screen);
    EXPECT_EQ(bare.pixelColor(static_cast<int>(inner.left()) - 3, 400).alpha(), 0);
    EXPECT_EQ(bare.pixelColor(200, 400), QColor(30, 120, 220));
}

// A backend's surface: a container whose screen view sits one level down.
struct Surface {
    Surface(MainExecutor& main) : channel(TouchFeedbackChannel::create(main)) {
        root = new QWidget;
        screen = new MirrorScreenView(root);
        screen->setPicture(solidPicture(QColor(240, 240, 240)));
        screen->setTouchFeedback(channel);
        root->resize(400, 800);
        screen->resize(400, 800);
    }
    ~Surface() { delete root; }
    std::shared_ptr<TouchFeedbackChannel> channel;
    QPointer<QWidget> root;
    MirrorScreenView* screen;
};

TEST(SurfaceMount, TheOneSurfaceMovesBetweenMountsAndOutlivesThem) {
    qtApplication();
    QtMain main;
    Surface surface(main);
    QWidget stage;
    QWidget deviceWindow;
    auto* stageMount = new SurfaceMount(surface.root, &stage);
    stage.show();
    EXPECT_TRUE(stageMount->holdsSurface());
    stageMount->refresh(true, DeviceFrameProfile::phone, 0.145, true, false);
    ASSERT_NE(stageMount->touchOverlay(), nullptr);
    EXPECT_TRUE(surface.channel->isEnabled());

    // Popping out: the window's mount takes the very same view.
    auto* windowMount = new SurfaceMount(surface.root, &deviceWindow);
    deviceWindow.show();
    EXPECT_TRUE(windowMount->holdsSurface());
    EXPECT_FALSE(stageMount->holdsSurface());
    stageMount->refresh(true, DeviceFrameProfile::phone, 0.145, true, false);
    EXPECT_FALSE(stageMount->touchOverlay()->isVisible());

    // The stage's mount goes away without touching the surface; bringing it back, a new mount takes it.
    delete stageMount;
    ASSERT_TRUE(surface.root);
    delete windowMount;
    ASSERT_TRUE(surface.root);
    EXPECT_EQ(surface.root->parentWidget(), nullptr);
    auto* again = new SurfaceMount(surface.root, &stage);
    again->refresh(true, DeviceFrameProfile::phone, 0.145, false, false);
    EXPECT_TRUE(again->holdsSurface());
    EXPECT_FALSE(surface.channel->isEnabled());
}

TEST(SurfaceMount, FrameSettingsReachEveryScreenInsideTheSurface) {
    qtApplication();
    QtMain main;
    Surface surface(main);
    auto* second = new MirrorScreenView(surface.root);
    QWidget host;
    SurfaceMount mount(surface.root, &host);
    mount.refresh(true, DeviceFrameProfile::television, std::nullopt, false, false);
    for (MirrorScreenView* screen : {surface.screen, second}) {
        EXPECT_EQ(screen->bezel().skin(), DeviceFrameSkin::plain());
        EXPECT_EQ(screen->frameRadiusFraction(), std::nullopt);
    }
    mount.refresh(false, DeviceFrameProfile::watch, 0.245, false, false);
    for (MirrorScreenView* screen : {surface.screen, second}) {
        EXPECT_TRUE(screen->bezel().isHidden());
        EXPECT_EQ(screen->bezel().skin(), DeviceFrameSkin::watch()); // skins still follow
        EXPECT_EQ(screen->frameRadiusFraction(), 0.245);
    }
}

TEST(SurfaceMount, ShowTouchesOffAndOnReusesOneOverlay) {
    qtApplication();
    QtMain main;
    Surface surface(main);
    QWidget host;
    host.resize(400, 800);
    SurfaceMount mount(surface.root, &host);
    mount.resize(400, 800);
    host.show();
    mount.refresh(true, DeviceFrameProfile::phone, 0.145, true, false);
    TouchFeedbackOverlay* overlay = mount.touchOverlay();
    ASSERT_NE(overlay, nullptr);
    settle();
    EXPECT_TRUE(overlay->isSubscribed());
    mount.refresh(true, DeviceFrameProfile::phone, 0.145, false, false);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(surface.channel->isEnabled());
    mount.refresh(true, DeviceFrameProfile::phone, 0.145, true, true);
    EXPECT_EQ(mount.touchOverlay(), overlay);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(overlay->reducedMotion());
    EXPECT_TRUE(surface.channel->isEnabled());

    // A touch reaches the overlay through the channel's wake-up on the main loop.
    surface.channel->record(TouchPhase::down, TouchSource::human, 0, 0.5, 0.5, surface.channel->generation());
    settle();
    EXPECT_EQ(overlay->contacts().size(), 1u);
}

TEST(TouchFeedbackOverlay, RingsAreDrawnAtTheirContactsInTheScreenRectangle) {
    qtApplication();
    QtMain main;
    double clock = 50;
    auto channel = TouchFeedbackChannel::create(main, [&clock] { return clock; });
    channel->setEnabled(true);
    QWidget host;
    host.resize(300, 600);
    QRectF screen(50, 100, 200, 400);
    auto* overlay = new TouchFeedbackOverlay(
        channel, [screen] { return screen; }, &host);
    overlay->resize(300, 600);
    host.show();
    settle();
    std::uint64_t generation = channel->generation();
    channel->record(TouchPhase::down, TouchSource::human, 0, 0.25, 0.25, generation);
    channel->record(TouchPhase::down, TouchSource::agent, 0, 0.75, 0.75, generation);
    // A finger of the person sliding right along y = 400, from x = 100 to x = 150.
    clock = 50.4;
    channel->record(TouchPhase::down, TouchSource::human, 1, 0.25, 0.75, generation);
    clock = 50.45;
    channel->record(TouchPhase::move, TouchSource::human, 1, 0.5, 0.75, generation);
    overlay->refresh();

    QImage image(300, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 40, 40));
    QPainter painter(&image);
    overlay->paintMarks(painter, 50.5); // half a second after the press: settled at its pressed size
    painter.end();
    // Ring centres at (100, 200) and (200, 400); the fill is white at 42 %.
    QColor human = image.pixelColor(100, 200);
    QColor agent = image.pixelColor(200, 400);
    EXPECT_GT(human.red(), 110);
    EXPECT_GT(agent.red(), 110);
    // The agent's ring is drawn in the accent colour, the person's in white.
    double radius = 28 * (1 - 0.14) / 2;
    QColor agentEdge = image.pixelColor(static_cast<int>(200 + radius - 1), 400);
    QColor humanEdge = image.pixelColor(static_cast<int>(100 + radius - 1), 200);
    EXPECT_GT(agentEdge.blue(), agentEdge.red() + 40);
    EXPECT_LT(std::abs(humanEdge.blue() - humanEdge.red()), 12);
    // Trail and ring cast one soft shadow a point below them: under the ring's foot, and under the
    // trail, away from its own ring.
    EXPECT_LT(image.pixelColor(100, static_cast<int>(200 + radius + 4)).red(), 40);
    EXPECT_LT(image.pixelColor(112, 405).red(), 40);
    EXPECT_EQ(image.pixelColor(112, 440), QColor(40, 40, 40));
    // Away from the rings nothing is drawn; outside the screen rectangle nothing ever is.
    EXPECT_EQ(image.pixelColor(150, 300), QColor(40, 40, 40));
    EXPECT_EQ(image.pixelColor(20, 20), QColor(40, 40, 40));
}

TEST(TouchFeedbackOverlay, LeavingItsWindowEmptiesItAndCancelsTheFollowUp) {
    qtApplication();
    QtMain main;
    auto channel = TouchFeedbackChannel::create(main);
    channel->setEnabled(true);
    QWidget host;
    host.resize(300, 600);
    auto* overlay = new TouchFeedbackOverlay(
        channel, [] { return QRectF(0, 0, 300, 600); }, &host);
    overlay->resize(300, 600);
    host.show();
    settle();
    channel->record(TouchPhase::down, TouchSource::human, 0, 0.5, 0.5, channel->generation());
    settle();
    EXPECT_TRUE(overlay->hasFollowUp()); // the press is still animating
    overlay->setParent(nullptr);
    EXPECT_FALSE(overlay->isSubscribed());
    EXPECT_FALSE(overlay->hasFollowUp());
    EXPECT_TRUE(overlay->contacts().empty());
    delete overlay;
}

} // namespace
} // namespace obrisk
