// The emulator's mirror view on the offscreen platform with the stand-in emulator live behind it:
// the frames shown inside the device frame, a click reaching the emulator's input stream, the
// picture dimmed while the mirror reconnects, and the stream following the window's size; the
// keyboard asked for before the picture is mounted; a frame far larger than the picture shown smoothly.

#include "App/Android/Views/EmulatorScreenView.h"
#include "App/Android/Views/EmulatorWidgetView.h"
#include "App/Kit/StreamInputWidget.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "Devices/Android/Emulator/EmulatorInputView.h"
#include "Devices/Contract/TouchFeedbackChannel.h"
#include "EmulatorBackendFixture.h"
#include "EmulatorGRPC/EmulatorInput.h"
#include "LiveEmulatorWindow.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace obrisk {
namespace emulatorwidget_test {

using namespace std::chrono_literals;
using test::BackendFixture;

// Whether the stand-in's frame was sent: its touch event line, whatever its contact size.
bool touchArrived(test::ServerProcess& server, const std::string& prefix) {
    return test::settleUntil([&] {
        const std::vector<std::string> lines = server.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    });
}

TEST(EmulatorWidgetView, ShowsTheLiveEmulatorInItsFrameAndFollowsTheWindow) {
    test::qtApplication();
    BackendFixture fixture;
    test::LiveEmulatorWindow live(fixture,
                                  std::make_shared<TouchFeedbackChannel>(fixture.main, [] { return 0.0; }));
    ASSERT_TRUE(live.live);
    QWidget& window = live.window;
    const std::shared_ptr<EmulatorWidgetView>& view = live.view;
    EmulatorSurfaceWidget& host = live.host();

    // The stand-in streams square frames of the asked edge: the window's longer side at one pixel
    // a point, not the panel's 2400.
    EXPECT_EQ(view->videoSize(), (PictureSize{860, 860}));
    EXPECT_DOUBLE_EQ(host.screen()->radiusFraction(), 0.13) << "no measured corners";
    QRectF screen = host.screenRect();
    EXPECT_EQ(screen, QRectF(7, 7 + (846 - 406) / 2.0, 406, 406)) << "fitted inside the 7-point bezel";
    EXPECT_FALSE(host.takesFrameRadius()) << "the backend sets the corners it measured";

    // The picture shows the frame's own pixels: at its centre the stand-in paints x + 3y + 7c plus
    // the frame's sequence (1 to 3), and smoothing moves a neighbour's value by a few steps.
    QImage shown = test::screenshot(window, QStringLiteral("emulator-view"));
    QColor centre = shown.pixelColor(screen.center().toPoint());
    const int base = (430 + 3 * 430) % 256;
    EXPECT_NEAR(centre.red(), base + 2, 12);
    EXPECT_NEAR(centre.green(), base + 7 + 2, 12);
    EXPECT_NEAR(centre.blue(), base + 14 + 2, 12);
    QColor outside = shown.pixelColor(QPoint(2, 2));
    EXPECT_NE(outside, centre) << "the corner beside the screen is not the picture";

    // A click at the picture's centre is one touch on the emulator's input stream at its panel's centre.
    auto* layer = host.inputLayer();
    QPointF at = screen.center();
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, layer->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(layer, &event);
    }
    auto centrePoint = EmulatorInput::panelPoint(0.5, 0.5, 0, {1080, 2400});
    std::string touch =
        "touch " + std::to_string(centrePoint.first) + " " + std::to_string(centrePoint.second);
    EXPECT_TRUE(touchArrived(*fixture.server, touch + " 0 1024"));
    EXPECT_TRUE(touchArrived(*fixture.server, touch + " 0 0"));

    // Dimmed while the mirror reconnects, clear again once a fresh frame came.
    fixture.backend->streamClosed("Frames stopped arriving");
    EXPECT_DOUBLE_EQ(host.pictureOpacity(), EmulatorSurfaceWidget::reconnectingOpacity);
    ASSERT_TRUE(fixture.drive([&] { return !fixture.backend->isRecovering(); }));
    EXPECT_DOUBLE_EQ(host.pictureOpacity(), 1);

    // A smaller window asks for a smaller stream once its size stays put.
    window.resize(300, 600);
    view->widget()->setGeometry(window.rect());
    ASSERT_TRUE(fixture.drive([&] { return view->videoSize() == PictureSize{600, 600}; }));
    EXPECT_EQ(view->wantedEdge({1080, 2400}), 600);

    fixture.run(fixture.backend->stop());
    EXPECT_EQ(fixture.phases.back(), "stopped: teardown confirmed");
}

// A session goes live before its picture is mounted: the keyboard asked for then is taken once the
// picture shows inside the window, and not before.
TEST(EmulatorWidgetView, TheKeyboardAskedForBeforeThePictureIsMountedIsTakenOnceItShows) {
    test::qtApplication();
    QWidget window;
    window.resize(420, 860);
    auto* field = new QLineEdit(&window);
    window.show();
    field->setFocus();
    test::settle();
    ASSERT_EQ(window.focusWidget(), field);

    EmulatorWidgetView view(nullptr);
    view.focusInput();
    test::settle();
    EXPECT_EQ(window.focusWidget(), field) << "nothing to take the keyboard yet";
    view.widget()->setParent(&window);
    test::settle();
    EXPECT_EQ(window.focusWidget(), field) << "mounted but hidden";
    view.widget()->setGeometry(window.rect());
    view.widget()->show();
    test::settle();
    EXPECT_EQ(window.focusWidget(), view.host()->inputLayer());

    // Asked once, taken once: showing the picture again later leaves the keyboard where it went.
    field->setFocus();
    view.widget()->hide();
    view.widget()->show();
    test::settle();
    EXPECT_EQ(window.focusWidget(), field);
    view.focusInput();
    EXPECT_EQ(window.focusWidget(), view.host()->inputLayer()) << "shown, it is taken at once";
    view.widget()->setParent(nullptr);
}

// A frame much larger than the picture (the whole panel while the emulator records, or before the
// stream follows a window made smaller) is shown smoothly: each shown pixel averages those it covers,
// so strokes a pixel wide stay as even grey instead of vanishing here and showing there. The frame:
// white with a black column one pixel wide in every four, nearly four times the picture's width.
TEST(EmulatorWidgetView, AFrameFarLargerThanThePictureIsScaledDownSmoothly) {
    test::qtApplication();
    QWidget window;
    window.resize(420, 860);
    auto layer = std::make_shared<ScreenLayer>();
    auto* screen = new EmulatorScreenView(layer, &window);
    screen->setGeometry(window.rect());
    constexpr int side = 1600;
    screen->setVideoSize(QSize(side, side));
    window.show();
    test::settleLayouts();

    EmulatorFrames frames(side, layer, {});
    std::uint8_t* pixels = frames.memory();
    for (std::size_t at = 0; at < std::size_t{side} * side; ++at) {
        const std::uint8_t value = at % 4 == 1 ? 0 : 0xFF;
        std::fill_n(pixels + at * 4, 3, value);
        pixels[at * 4 + 3] = 0xFF;
    }
    ASSERT_TRUE(frames.present({side, side, 0, 1}));
    ASSERT_TRUE(test::settleUntil([&] { return screen->paintedFrames() > 0; }));

    QImage shown = test::screenshot(window, QStringLiteral("emulator-view-scaled-down"));
    const QRectF picture = screen->screenRect();
    const int row = static_cast<int>(picture.center().y());
    int lightest = 0;
    int darkest = 255;
    for (int x = static_cast<int>(picture.left()) + 20; x < static_cast<int>(picture.right()) - 20; ++x) {
        const int red = shown.pixelColor(x, row).red();
        lightest = std::max(lightest, red);
        darkest = std::min(darkest, red);
    }
    EXPECT_NEAR(lightest, 191, 16) << "three white pixels and a black one, averaged";
    EXPECT_NEAR(darkest, 191, 16) << "three white pixels and a black one, averaged";
}

TEST(EmulatorWidgetView, OutsideAnyWindowTheWholePanelIsWanted) {
    test::qtApplication();
    EmulatorWidgetView view(nullptr);
    EXPECT_EQ(view.wantedEdge({1080, 2400}), 2400);
    EXPECT_EQ(view.videoSize(), std::nullopt);
    view.setVideoSize({1080, 2400});
    EXPECT_EQ(view.videoSize(), (PictureSize{1080, 2400}));
    EXPECT_FALSE(view.touching());
}

} // namespace emulatorwidget_test
} // namespace obrisk
