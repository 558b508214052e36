#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/StreamInputWidget.h"
#include "App/Kit/StreamVideoView.h"
#include "App/Kit/WidgetSurface.h"
#include "App/Simulator/Views/SimInputWidget.h"
#include "App/Simulator/Views/SimulatorWidgetView.h"
#include "App/Studio/StudioRecorder.h"
#include "App/Studio/TouchRecorder.h"
#include "App/Studio/Views/ScreenFinder.h"
#include "Devices/Common/Tools.h"
#include "Devices/Stream/DecodedPicture.h"
#include "LiveEmulatorWindow.h"
#include "MovieProbe.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "QtTestApp.h"
#include "RecordingFixture.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

template <class T>
T waitOnQt(std::future<T> result) {
    EXPECT_TRUE(test::settleUntil([&] { return result.wait_for(0ms) == std::future_status::ready; }))
        << "the work on the main executor never ended";
    return result.get();
}

void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A clip of the live testbed phone, found inside the device view the app mounts (nested in a host
// of its own): the movie holds the phone's picture at its size, and a press-drag-release on the
// picture becomes the clip's touches, in screen fractions.
TEST(StudioLiveRecording, RecordsTheLivePhoneAndThePressesOnIt) {
    test::qtApplication();
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Studio Phone");
    TestbedSimPlatform platform{
        {harness.set().folder(), testbed::TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    QtMainExecutor main;
    Tools tools{ToolPaths(ToolPaths::Environment{}, harness.set().folder())};
    SimulatorBackendServices services;
    services.main = &main;
    services.runtime = &runtime;
    services.tools = &tools;
    services.makeView = [](std::shared_ptr<TouchFeedbackChannel> feedback) {
        return std::make_shared<SimulatorWidgetView>(std::move(feedback));
    };
    auto backend = simulatorBackendMaker(services)(device.udid, false);
    auto surface = backend->surface();
    waitOnQt(boost::asio::co_spawn(main.executor(), backend->start(), boost::asio::use_future));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QWidget* view = dynamic_cast<WidgetSurface*>(surface.get())->widget();
    layout->addWidget(view);
    window.resize(460, 900);
    window.show();
    // The phone's first picture has come and sized the view: the clip starts from it, and the
    // presses below land on the picture as laid out.
    ASSERT_TRUE(test::settleUntil([&] {
        std::optional<LocatedScreen> located = studioScreenLocator()(surface);
        return located && located->videoSize() == PictureSize{1170, 2532} && backend->frameFeed()->current();
    })) << "the phone's picture never came";
    test::settleLayouts();

    EXPECT_FALSE(findStudioScreen(nullptr));
    QWidget empty;
    EXPECT_FALSE(findStudioScreen(&empty));
    std::optional<LocatedScreen> screen = studioScreenLocator()(surface);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->videoSize(), (PictureSize{1170, 2532}));

    std::filesystem::path root = harness.set().folder() / "Captures";
    StudioRecorder recorder;
    StudioRecorder::Request request{.name = "Studio Phone", .kind = ControlDeviceKind::simulator};
    request.screen = screen;
    request.frames = backend->frameFeed();
    request.packets = backend->packetFeed();
    request.controller = backend->controller();
    waitOnQt(boost::asio::co_spawn(main.executor(), recorder.start(request, root), boost::asio::use_future));
    ASSERT_TRUE(recorder.isRecording.get());

    auto* screenView = static_cast<SimulatorWidgetView*>(dynamic_cast<SimulatorView*>(surface.get()))->host();
    QRectF shown = screenView->screenRect();
    QWidget* target = screenView->input() ? static_cast<QWidget*>(screenView->input()) : screenView;
    QPointF start = target->mapFrom(screenView, shown.center());
    QPointF middle =
        target->mapFrom(screenView, QPointF(shown.center().x(), shown.top() + shown.height() * 0.375));
    QPointF end =
        target->mapFrom(screenView, QPointF(shown.center().x(), shown.top() + shown.height() * 0.25));
    // Each event is told as it is delivered; what the input posts on its way to the phone runs
    // between them, as between a person's events.
    mouse(target, QEvent::MouseButtonPress, start, Qt::LeftButton);
    test::settle();
    // Each step of a drag is a move of its own, however the toolkit reuses its event objects.
    mouse(target, QEvent::MouseMove, middle, Qt::LeftButton);
    test::settle();
    mouse(target, QEvent::MouseMove, end, Qt::LeftButton);
    test::settle();
    mouse(target, QEvent::MouseButtonRelease, end, Qt::NoButton);
    test::settle();

    CaptureProject project =
        waitOnQt(boost::asio::co_spawn(main.executor(), recorder.stop(), boost::asio::use_future));
    EXPECT_EQ(project.visibleWidth, 1170);
    EXPECT_EQ(project.visibleHeight, 2532);
    EXPECT_GE(project.counts.written, 1);
    ASSERT_EQ(project.touches.events.size(), 4u);
    EXPECT_EQ(project.touches.events[0].phase, TouchEvent::Phase::down);
    EXPECT_NEAR(project.touches.events[0].point.x, 0.5, 0.01);
    EXPECT_NEAR(project.touches.events[0].point.y, 0.5, 0.01);
    EXPECT_EQ(project.touches.events[1].phase, TouchEvent::Phase::move);
    EXPECT_NEAR(project.touches.events[1].point.y, 0.375, 0.01);
    EXPECT_EQ(project.touches.events[2].phase, TouchEvent::Phase::move);
    EXPECT_NEAR(project.touches.events[2].point.y, 0.25, 0.01);
    EXPECT_EQ(project.touches.events[3].phase, TouchEvent::Phase::up);
    EXPECT_NEAR(project.touches.events[3].point.y, 0.25, 0.01);
    EXPECT_LE(project.touches.events[0].time, project.touches.events[3].time);
    MovieProbe probe = MovieProbe::read(project.folder / "raw.mov");
    EXPECT_EQ(probe.codec, "hevc");
    EXPECT_EQ(probe.width, 1170);
    EXPECT_EQ(probe.height, 2532);
    EXPECT_TRUE(std::filesystem::exists(project.folder / "project.json"));

    waitOnQt(boost::asio::co_spawn(main.executor(), backend->stop(), boost::asio::use_future));
    layout->removeWidget(view);
    view->setParent(nullptr);
}

// A clip of the live emulator (the grpc++ stand-in, streaming a frame every 30 ms), found in its
// mirror view as the app mounts it: its backend offers each presented frame as pixels, blue first,
// while the clip takes them, so the clip counts the frames it wrote, and a press-drag-release on the
// picture becomes the clip's touches, as a simulator's clip has them.
TEST(StudioLiveRecording, RecordsTheLiveEmulatorAndThePressesOnIt) {
    test::qtApplication();
    test::BackendFixture fixture({"--interval-us", "30000"});
    test::LiveEmulatorWindow live(fixture);
    ASSERT_TRUE(live.live);
    EmulatorSurfaceWidget& host = live.host();
    test::settleLayouts();

    std::shared_ptr<DeviceSurface> surface = fixture.backend->surface();
    std::optional<LocatedScreen> screen = studioScreenLocator()(surface);
    ASSERT_TRUE(screen) << "the emulator's picture is a screen Studio records";
    EXPECT_EQ(screen->videoSize(), (PictureSize{860, 860}));
    std::shared_ptr<PacketFeed> packets = fixture.backend->packetFeed();
    ASSERT_TRUE(packets);
    {
        std::mutex lock;
        std::optional<EncodedSample> offered;
        PacketSubscription taking = packets->subscribe([](const EncodedSample&) {},
                                                       [&](const EncodedSample& sample, bool) {
                                                           std::lock_guard held(lock);
                                                           offered = sample;
                                                       });
        ASSERT_TRUE(fixture.drive([&] {
            std::lock_guard held(lock);
            return offered.has_value();
        }));
        taking.reset();
        // The stand-in paints each pixel's red, green and blue 0, 7 and 14 above one another, whatever
        // the frame: blue first, the offered pixel reads 14, 7 and 0 above red.
        ASSERT_TRUE(offered->picture);
        const PixelFrame& blueFirst = *offered->picture;
        ASSERT_EQ(blueFirst.width, 860);
        const std::size_t at = blueFirst.bytesPerRow * 430 + 4 * 300;
        const std::uint8_t red = blueFirst.pixels[at + 2];
        EXPECT_EQ(static_cast<std::uint8_t>(blueFirst.pixels[at] - red), 14);
        EXPECT_EQ(static_cast<std::uint8_t>(blueFirst.pixels[at + 1] - red), 7);
    }

    studio_test::ScratchFolder root;
    StudioRecorder recorder(fixture.clock);
    StudioRecorder::Request request{.name = "Pixel 8", .kind = ControlDeviceKind::emulator};
    request.screen = screen;
    request.frames = fixture.backend->frameFeed();
    request.packets = packets;
    request.controller = fixture.backend->controller();
    fixture.run(recorder.start(request, root.path()));
    ASSERT_TRUE(recorder.isRecording.get());

    QWidget* layer = host.inputLayer();
    const QRectF shown = host.screenRect();
    const QPointF start = layer->mapFrom(&host, shown.center());
    const QPointF end =
        layer->mapFrom(&host, QPointF(shown.center().x(), shown.top() + shown.height() * 0.25));
    mouse(layer, QEvent::MouseButtonPress, start, Qt::LeftButton);
    test::settle();
    mouse(layer, QEvent::MouseMove, end, Qt::LeftButton);
    test::settle();
    mouse(layer, QEvent::MouseButtonRelease, end, Qt::NoButton);
    test::settle();
    const std::int64_t painted = host.screen()->paintedFrames();
    ASSERT_TRUE(fixture.drive([&] { return host.screen()->paintedFrames() >= painted + 3; }))
        << "the emulator's frames stopped";

    CaptureProject project = fixture.run(recorder.stop());
    EXPECT_GE(project.counts.written, 3) << "the picture at the start and the frames after it";
    EXPECT_EQ(project.visibleWidth, 860);
    ASSERT_EQ(project.touches.events.size(), 3u);
    EXPECT_EQ(project.touches.events[0].phase, TouchEvent::Phase::down);
    EXPECT_NEAR(project.touches.events[0].point.x, 0.5, 0.01);
    EXPECT_NEAR(project.touches.events[0].point.y, 0.5, 0.01);
    EXPECT_EQ(project.touches.events[2].phase, TouchEvent::Phase::up);
    EXPECT_NEAR(project.touches.events[2].point.y, 0.25, 0.01);
    MovieProbe probe = MovieProbe::read(project.folder / "raw.mov");
    EXPECT_EQ(probe.codec, "hevc");
    EXPECT_EQ(probe.width, 860);
    EXPECT_EQ(probe.frames, project.counts.written);
    fixture.run(fixture.backend->stop());
}

// A streamed phone's 96 × 160 picture view nested in a host of its own.
struct StreamedPhoneHost {
    QWidget host;
    StreamVideoView* phone = new StreamVideoView;
    StreamedPhoneHost() {
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(phone);
        host.resize(400, 800);
        phone->setVideoSize({96, 160});
    }
};

// A streamed phone's view nested in a host: Studio finds the picture in it, and records the picture
// the backend's frame feed holds at the start (the phone sends nothing while its screen stays still)
// and each later picture the backend offers its packet feed, and nothing once it stopped.
TEST(StudioLiveRecording, RecordsAStreamedPhoneThroughItsBackendsSinks) {
    test::qtApplication();
    StreamedPhoneHost scene;
    QWidget& host = scene.host;
    StreamVideoView* phone = scene.phone;
    auto frames = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    auto packets = std::make_shared<PacketFeed>();
    phone->watch(frames);
    // Pictures are stamped on the recorder's clock: the test moves it between them.
    VirtualClock clock;
    // What the phone's backend does with each decoded picture.
    auto publish = [&](std::uint8_t shade) {
        auto image = std::make_shared<RasterImage>(RasterImage::filled(96, 160));
        std::fill(image->pixels.begin(), image->pixels.begin() + image->bytesPerRow * 40, shade);
        auto picture = DecodedPicture::fromImage(std::move(image));
        frames->publish(picture);
        packets->offer(*picture, clock);
    };

    std::optional<LocatedScreen> screen = findStudioScreen(&host);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->videoSize(), (PictureSize{96, 160}));
    publish(30);

    studio_test::ScratchFolder root;
    StudioRecorder recorder(clock);
    StudioRecorder::Request request{.name = "Pixel", .kind = ControlDeviceKind::androidPhone};
    request.screen = screen;
    request.frames = frames;
    request.packets = packets;
    boost::asio::io_context io;
    auto started = boost::asio::co_spawn(io, recorder.start(request, root.path()), boost::asio::use_future);
    io.run();
    started.get();
    clock.advance(40ms);
    publish(200);
    io.restart();
    auto stopped = boost::asio::co_spawn(io, recorder.stop(), boost::asio::use_future);
    io.run();
    CaptureProject project = stopped.get();
    publish(90); // after the stop: taken by nothing
    EXPECT_FALSE(packets->wanted());
    EXPECT_EQ(project.counts.written, 2);
    EXPECT_EQ(project.visibleWidth, 96);
    MovieProbe probe = MovieProbe::read(project.folder / "raw.mov");
    EXPECT_EQ(probe.codec, "hevc");
    EXPECT_EQ(probe.frames, 2);
}

// Each press, move and release on the picture is told once, also when the picture's view leaves the
// event to its parents (which the filter then sees again), and each step of a drag is told even
// though the toolkit makes every new event in the same place; a press in another window over the
// picture is not on it.
TEST(StudioLiveRecording, EachPointerEventOnThePictureIsToldOnce) {
    test::qtApplication();
    StreamedPhoneHost scene;
    QWidget& host = scene.host;
    StreamVideoView* phone = scene.phone;
    host.show();
    test::settle();
    std::optional<LocatedScreen> screen = findStudioScreen(&host);
    ASSERT_TRUE(screen);
    std::vector<PointerEvent::Phase> told;
    Subscription watching =
        screen->watchPointer([&](const PointerEvent& event) { told.push_back(event.phase); });
    const QPointF centre(phone->width() / 2.0, phone->height() / 2.0);
    mouse(phone, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    mouse(phone, QEvent::MouseMove, centre + QPointF(0, 10), Qt::LeftButton);
    mouse(phone, QEvent::MouseMove, centre + QPointF(0, 20), Qt::LeftButton);
    mouse(phone, QEvent::MouseButtonRelease, centre + QPointF(0, 20), Qt::NoButton);
    using Phase = PointerEvent::Phase;
    EXPECT_EQ(told, (std::vector<Phase>{Phase::down, Phase::dragged, Phase::dragged, Phase::up}));

    // A window of its own lying over the picture: a press there is not on the picture.
    QWidget over;
    over.setGeometry(QRect(host.mapToGlobal(QPoint()), host.size()));
    over.show();
    test::settle();
    told.clear();
    mouse(&over, QEvent::MouseButtonPress, over.mapFromGlobal(phone->mapToGlobal(centre)), Qt::LeftButton);
    EXPECT_TRUE(told.empty());
}

// A device surface whose widget the test fills: empty until its picture view is made.
struct HostSurface final : DeviceSurface, WidgetSurface {
    QWidget* host = nullptr;
    QWidget* widget() const override { return host; }
};

// A clip begun before the device view has its picture still records the presses made once the
// picture shows, and a picture view made anew during the clip takes them from then on: the touch
// watch looks for the picture at each event, and lets events pass only while there is none.
TEST(StudioLiveRecording, TouchesOfAClipBegunBeforeThePictureAreRecorded) {
    test::qtApplication();
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    host.resize(400, 800);
    host.show();
    auto surface = std::make_shared<HostSurface>();
    surface->host = &host;
    std::optional<LocatedScreen> screen = studioScreenLocator()(surface);
    ASSERT_TRUE(screen) << "the surface stands for its screen before the picture comes";
    EXPECT_EQ(screen->videoSize(), PictureSize{});
    double now = 0;
    TouchRecorder touches([&] { return now; }, [screen] { return screen; });
    touches.start();
    mouse(&host, QEvent::MouseButtonPress, QPointF(200, 400), Qt::LeftButton);
    mouse(&host, QEvent::MouseButtonRelease, QPointF(200, 400), Qt::NoButton);

    auto picture = [&] {
        auto* phone = new StreamVideoView;
        phone->setVideoSize({96, 160});
        layout->addWidget(phone);
        phone->show();
        test::settleLayouts();
        return phone;
    };
    auto tap = [&](QWidget* on) {
        const QPointF centre(on->width() / 2.0, on->height() / 2.0);
        mouse(on, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        mouse(on, QEvent::MouseMove, centre + QPointF(0, 10), Qt::LeftButton);
        mouse(on, QEvent::MouseButtonRelease, centre + QPointF(0, 10), Qt::NoButton);
    };
    StreamVideoView* first = picture();
    EXPECT_EQ(screen->videoSize(), (PictureSize{96, 160}));
    now = 1;
    tap(first);
    delete first;
    StreamVideoView* second = picture();
    now = 2;
    tap(second);
    TouchTrack track = touches.stop();
    ASSERT_EQ(track.events.size(), 6U) << "nothing before the picture, each tap after it";
    EXPECT_EQ(track.events[0].phase, TouchEvent::Phase::down);
    EXPECT_NEAR(track.events[0].point.x, 0.5, 0.02);
    EXPECT_NEAR(track.events[0].point.y, 0.5, 0.02);
    EXPECT_EQ(track.events[3].phase, TouchEvent::Phase::down);
    EXPECT_EQ(track.events[3].time, 2);
    delete second;
}

} // namespace
} // namespace obrisk
