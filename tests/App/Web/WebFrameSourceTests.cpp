#include "App/Web/ModelDirectory.h"
#include "App/Web/WebTestParts.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"
#include "Runtime/Executors.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using namespace webtest;

DeviceTarget target(std::string id, DeviceKind kind, std::string name) {
    DeviceTarget row;
    row.id = std::move(id);
    row.kind = kind;
    row.name = std::move(name);
    return row;
}

TEST(WebDeviceDirectory, OffersOnlyLiveDevicesInInventoryOrderNamedByTheirBackend) {
    std::vector<DeviceTarget> targets{target("sim:A", DeviceKind::simulator, "iPhone 16"),
                                      target("adb:B", DeviceKind::androidPhone, "Pixel"),
                                      target("avd:C", DeviceKind::emulator, "Pixel 8 API 35")};
    auto first = std::make_shared<PictureBackend>();
    auto third = std::make_shared<PictureBackend>();
    std::vector<WebDevice> offered =
        webDevices(targets, {{"avd:C", third}, {"sim:A", first}, {"gone", first}});
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0],
              (WebDevice{"sim:A", "iPhone 16", ControlDeviceKind::simulator, sessionIdentity(first.get())}));
    EXPECT_EQ(offered[1].kind, ControlDeviceKind::emulator);
    EXPECT_FALSE(offered[0].isPhysical());

    // A reconnect makes a new backend: the same row, but another device to a page that watched it.
    auto reconnected = std::make_shared<PictureBackend>();
    WebDevice again = webDevices(targets, {{"sim:A", reconnected}})[0];
    EXPECT_EQ(again.id, offered[0].id);
    EXPECT_EQ(again.name, offered[0].name);
    EXPECT_NE(again, offered[0]);
    EXPECT_TRUE((WebDevice{"x", "y", ControlDeviceKind::androidPhone, 1}).isPhysical());
}

TEST(WebDeviceDirectory, ChoosesTheFrameSourceByTheBackendsCapability) {
    LoopMainExecutor main;
    VirtualClock clock;
    auto controller = std::make_shared<ShotController>();

    auto simulator = std::make_shared<PictureBackend>();
    simulator->controlled = controller;
    simulator->feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface); // nothing shown yet
    auto phone = std::make_shared<PictureBackend>();
    phone->controlled = controller;
    phone->feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    auto controlled = std::make_shared<PictureBackend>();
    controlled->controlled = controller;
    auto viewOnly = std::make_shared<PictureBackend>();

    struct Case {
        std::shared_ptr<DeviceBackend> backend;
        const char* expected;
    } cases[] = {{simulator, "feed"}, {phone, "feed"}, {controlled, "controller"}, {viewOnly, "backend"}};
    for (const Case& c : cases) {
        auto source = webFrameSource(c.backend, main, clock);
        ASSERT_TRUE(source);
        const char* made = dynamic_cast<FeedTap*>(source.get())          ? "feed"
                           : dynamic_cast<ControllerPoll*>(source.get()) ? "controller"
                           : dynamic_cast<BackendPoll*>(source.get())    ? "backend"
                                                                         : "?";
        EXPECT_STREQ(made, c.expected);
    }
    EXPECT_FALSE(webFrameSource(nullptr, main, clock));
}

TEST(FeedTap, HandsOutTheNewestPushedSurfaceOnceAndWrapsEachSurfaceOnce) {
    auto feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
    auto surface = std::make_shared<FakeSimSurface>(1, 4, 8);
    feed->publish(SurfaceFrame{surface, surface->seed()});
    FeedTap tap(feed);
    auto first = tap.next({});
    ASSERT_TRUE(first) << "the picture shown when the stream began";
    auto buffer = std::get<std::shared_ptr<WebPixelBuffer>>(*first);
    EXPECT_FALSE(tap.next({})) << "nothing new was pushed";
    feed->publish(SurfaceFrame{surface, surface->seed()});
    EXPECT_FALSE(tap.next({})) << "the same seed again";

    surface->setPixel(0, 0, 1, 2, 3);
    feed->publish(SurfaceFrame{surface, surface->seed()});
    auto written = tap.next({});
    ASSERT_TRUE(written);
    EXPECT_EQ(std::get<std::shared_ptr<WebPixelBuffer>>(*written), buffer)
        << "the same surface reuses its buffer";
    bool sawPixel = false;
    buffer->read([&](const BGRAView& view) { sawPixel = view.pixels[1] == 2; });
    EXPECT_TRUE(sawPixel) << "the buffer reads the surface itself";

    auto resized = std::make_shared<FakeSimSurface>(2, 8, 4); // a resize brings a new surface
    surface->setPixel(0, 0, 4, 5, 6);
    feed->publish(SurfaceFrame{surface, surface->seed()});
    feed->publish(SurfaceFrame{resized, resized->seed()});
    auto newest = tap.next({});
    ASSERT_TRUE(newest);
    EXPECT_NE(std::get<std::shared_ptr<WebPixelBuffer>>(*newest), buffer);
    EXPECT_EQ(std::get<std::shared_ptr<WebPixelBuffer>>(*newest)->width(), 8u) << "only the newest";
    EXPECT_FALSE(tap.next({}));
}

TEST(FeedTap, ConvertsEachDecodedPictureWhenTheStreamTakesIt) {
    auto feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    FeedTap tap(feed);
    EXPECT_FALSE(tap.next({})) << "no picture yet";
    auto picture = std::make_shared<ShadePicture>();
    picture->shade = 90;
    feed->publish(picture);
    auto frame = tap.next({});
    ASSERT_TRUE(frame);
    auto pixels = std::get<std::shared_ptr<WebPixelBuffer>>(*frame);
    EXPECT_EQ(std::make_pair(pixels->width(), pixels->height()),
              std::make_pair(std::size_t{4}, std::size_t{8}));
    pixels->read([](const BGRAView& view) { EXPECT_EQ(view.pixels[0], 90); });
    EXPECT_FALSE(tap.next({}));

    std::unique_ptr<FeedTap> ended = std::make_unique<FeedTap>(feed);
    ASSERT_TRUE(ended->next({}));
    ended.reset(); // a stream that ended no longer receives
    feed->publish(picture);
    EXPECT_TRUE(tap.next({}));
}

TEST(ControllerPoll, WaitsAsLongAsTheLastScreenshotTookAndAtLeast16msAndSkipsEqualPictures) {
    VirtualClock clock;
    ExecutorPool pool(1);
    auto controller = std::make_shared<ShotController>();
    controller->clock = &clock;
    ControllerPoll poll(controller, pool.executor(), clock);

    struct Step {
        std::chrono::milliseconds takes;
        std::chrono::milliseconds quiet; // nothing is asked until this has passed
    } steps[] = {{40ms, 40ms}, {5ms, 16ms}};
    for (const Step& step : steps) {
        controller->takes = step.takes;
        controller->bytes += "x";
        int before = controller->shots;
        auto frame = poll.next({});
        ASSERT_TRUE(frame);
        EXPECT_EQ(std::get<WebJPEGFrame>(*frame).bytes, controller->bytes);
        EXPECT_EQ(std::get<WebJPEGFrame>(*frame).height, 8);
        clock.advance(step.quiet - 1ms);
        EXPECT_FALSE(poll.next({}));
        EXPECT_EQ(controller->shots, before + 1);
        clock.advance(1ms);
        EXPECT_FALSE(poll.next({})) << "the same bytes again";
        EXPECT_EQ(controller->shots, before + 2);
        clock.advance(1s);
    }

    controller->fails = true;
    EXPECT_THROW(poll.next({}), ControlError);
    controller->fails = false;
    controller->bytes = "new";
    EXPECT_TRUE(poll.next({})) << "a failure leaves the pacing as it was: asked again at once";

    controller.reset(); // the session ended
    clock.advance(1s);
    EXPECT_THROW(poll.next({}), ControlError);
}

TEST(BackendPoll, WaitsTwiceTheScreenshotTimeOnTheMainLoopAndComparesSampledPixels) {
    VirtualClock clock;
    LoopMainExecutor main;
    auto backend = std::make_shared<PictureBackend>();
    backend->clock = &clock;
    backend->takes = 40ms;
    BackendPoll poll(backend, main, clock);
    auto next = [&] {
        auto answer = std::async(std::launch::async, [&] { return poll.next({}); });
        while (answer.wait_for(1ms) != std::future_status::ready) {
            main.poll();
        }
        return answer.get();
    };

    RasterImage large = RasterImage::filled(1170, 2532);
    backend->shown = large;
    ASSERT_TRUE(next());
    EXPECT_EQ(backend->shots, 1);
    clock.advance(79ms);
    EXPECT_FALSE(next());
    EXPECT_EQ(backend->shots, 1);
    clock.advance(1ms);
    large.row(1)[4 * 1 + 1] = 200; // between the sampled rows and columns
    backend->shown = large;
    EXPECT_FALSE(next());
    EXPECT_EQ(backend->shots, 2);
    clock.advance(1s);
    large.row(26)[4 * 24 + 1] = 200; // a sampled pixel
    backend->shown = large;
    EXPECT_TRUE(next());
}

TEST(WebPixels, FingerprintsSmallPicturesWhollyAndLargeOnesOnAGrid) {
    struct Case {
        std::size_t width, height, bytes;
    } cases[] = {{90, 180, 90 * 180}, {1170, 2532, 49 * 98}, {96, 192, 48 * 96}};
    for (const Case& c : cases) {
        auto buffer =
            WebPixels::buffer(RasterImage::filled(static_cast<int>(c.width), static_cast<int>(c.height)));
        ASSERT_TRUE(buffer);
        EXPECT_EQ(WebPixels::fingerprint(*buffer).size(), c.bytes) << c.width << "x" << c.height;
    }
    // Red-first pictures come out blue first.
    RasterImage rgba = RasterImage::filled(1, 1, PixelFormat::rgba8);
    rgba.pixels = {10, 20, 30, 255};
    WebPixels::buffer(rgba)->read([](const BGRAView& view) {
        EXPECT_EQ(std::vector<std::uint8_t>(view.pixels, view.pixels + 4),
                  (std::vector<std::uint8_t>{30, 20, 10, 255}));
    });
    EXPECT_FALSE(WebPixels::buffer(RasterImage{}));
}

} // namespace
} // namespace obrisk
