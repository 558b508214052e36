#include "App/Simulator/Views/SimScreenView.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Simulator/Screen/SimScreenCopy.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "QtTestApp.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// A portrait surface in four quadrants: red top left, green top right, blue bottom left, white
// bottom right.
std::shared_ptr<FakeSimSurface> quadrants(std::size_t width, std::size_t height) {
    auto surface = std::make_shared<FakeSimSurface>(3, width, height);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            bool right = x >= width / 2;
            bool bottom = y >= height / 2;
            QColor colour = !bottom ? (right ? QColor(Qt::green) : QColor(Qt::red))
                                    : (right ? QColor(Qt::white) : QColor(Qt::blue));
            surface->setPixel(x, y, static_cast<std::uint8_t>(colour.blue()),
                              static_cast<std::uint8_t>(colour.green()),
                              static_cast<std::uint8_t>(colour.red()));
        }
    }
    return surface;
}

QColor sample(const QImage& image, const SimRect& shown, double fx, double fy) {
    return image.pixelColor(static_cast<int>(shown.x + shown.width * fx),
                            static_cast<int>(shown.y + shown.height * fy));
}

TEST(SimScreenView, PaintsTheFrameTurnedIntoThePictureRectangle) {
    test::qtApplication();
    SimScreenView view;
    view.resize(600, 600);
    view.setShowsDeviceFrame(false);
    view.setPanelSize({60, 100});
    auto surface = quadrants(60, 100);
    std::thread([&] { view.setSurface(surface); }).join(); // from the frames queue's thread
    test::settleLayouts();
    EXPECT_EQ(view.videoSize(), (SimSize{60, 100}));

    struct Case {
        ControlOrientation orientation;
        QColor topLeft, topRight, bottomLeft, bottomRight;
    };
    const Case cases[] = {
        {ControlOrientation::portrait, Qt::red, Qt::green, Qt::blue, Qt::white},
        {ControlOrientation::landscapeLeft, Qt::green, Qt::white, Qt::red, Qt::blue},
        {ControlOrientation::portraitUpsideDown, Qt::white, Qt::blue, Qt::green, Qt::red},
        {ControlOrientation::landscapeRight, Qt::blue, Qt::red, Qt::white, Qt::green},
    };
    for (const Case& c : cases) {
        view.setOrientation(c.orientation);
        QImage shot = view.grab().toImage();
        SimRect shown = view.currentLayout().shown;
        EXPECT_EQ(sample(shot, shown, 0.25, 0.25), c.topLeft) << static_cast<int>(c.orientation);
        EXPECT_EQ(sample(shot, shown, 0.75, 0.25), c.topRight) << static_cast<int>(c.orientation);
        EXPECT_EQ(sample(shot, shown, 0.25, 0.75), c.bottomLeft) << static_cast<int>(c.orientation);
        EXPECT_EQ(sample(shot, shown, 0.75, 0.75), c.bottomRight) << static_cast<int>(c.orientation);
    }
    // The view's painter thread reads the surface too; it lets go as soon as its picture is drawn.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         surface->isLocked() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(surface->isLocked());
}

TEST(SimScreenView, ManyFramesFromAnotherThreadFoldIntoFewRepaints) {
    test::qtApplication();
    SimScreenView view;
    view.resize(300, 500);
    view.setPanelSize({60, 100});
    view.setSurface(quadrants(60, 100));
    view.show();
    // Shown, the view paints the surface scaled at once, then the picture its thread drew for the
    // view's look: only then do the frames below make all of its repaints.
    ASSERT_TRUE(test::settleUntil([&] { return view.paintedFrames() >= 2; })) << "the shown view paints";
    test::settleLayouts();
    std::int64_t before = view.paintedFrames();
    std::thread([&] {
        for (int i = 0; i < 200; ++i) {
            view.frameArrived();
        }
    }).join();
    test::settleUntil([&] { return view.paintedFrames() > before; });
    test::settleLayouts();
    std::int64_t painted = view.paintedFrames() - before;
    EXPECT_GE(painted, 1);
    EXPECT_LE(painted, 5);
}

// The live testbed phone in the view, as a person sees it; the picture is also written out for a
// look (OBRISK_SCREEN_VIEW_SHOT names the file).
TEST(SimScreenView, ShowsTheLiveTestbedPhone) {
    test::qtApplication();
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("View Phone");
    TestbedSimPlatform platform{
        {harness.set().folder(), testbed::TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    SimScreenView view;
    view.resize(460, 900);
    SimFramebuffer::Options options;
    options.showSurface = [&](const std::shared_ptr<SimSurface>& surface) { view.setSurface(surface); };
    options.countFrame = [&] { view.frameArrived(); };
    options.onSize = [&](std::size_t w, std::size_t h) {
        QMetaObject::invokeMethod(
            &view,
            [&view, w, h] {
                view.setPanelSize({double(w), double(h)});
            },
            Qt::QueuedConnection);
    };
    SimFramebuffer framebuffer(runtime.device(device.udid), options);
    platform.client(device.udid)->call(TestbedCalls::Launch{.bundleID = "com.apple.Preferences"});
    view.show();
    // The middle of the picture shows the middle of the frame (within the scaling's blur), once the
    // view has painted the phone's newest frame: the phone may still be drawing the app it launched.
    const std::pair<double, double> points[] = {{0.5, 0.5}, {0.3, 0.2}, {0.7, 0.8}};
    auto differences = [&] {
        QImage shot = view.grab().toImage();
        SimFrameImage frame = SimScreenCopy::take(framebuffer).image;
        SimRect shown = view.currentLayout().shown;
        std::vector<std::string> found;
        for (auto [fx, fy] : points) {
            QColor painted = sample(shot, shown, fx, fy);
            const std::uint8_t* pixel = frame.pixels.data() +
                                        static_cast<std::size_t>(fy * frame.height) * frame.bytesPerRow +
                                        static_cast<std::size_t>(fx * frame.width) * 4;
            if (std::abs(painted.red() - pixel[2]) > 40 || std::abs(painted.green() - pixel[1]) > 40 ||
                std::abs(painted.blue() - pixel[0]) > 40) {
                found.push_back(std::to_string(fx) + "," + std::to_string(fy) + ": painted " +
                                painted.name().toStdString() + ", framed " + std::to_string(pixel[2]) + " " +
                                std::to_string(pixel[1]) + " " + std::to_string(pixel[0]));
            }
        }
        return found;
    };
    std::vector<std::string> different{"nothing painted"};
    test::settleUntil([&] {
        if (view.paintedFrames() >= 1 && view.panelSize() == SimSize{1170, 2532}) {
            different = differences();
        }
        return different.empty();
    });
    EXPECT_EQ(view.panelSize(), (SimSize{1170, 2532}));
    EXPECT_TRUE(different.empty()) << ::testing::PrintToString(different);
    if (const char* path = std::getenv("OBRISK_SCREEN_VIEW_SHOT")) {
        view.grab().toImage().save(QString::fromUtf8(path));
    }
    framebuffer.stop();
}

} // namespace
} // namespace obrisk
