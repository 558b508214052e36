#include "App/Web/ModelDirectory.h"
#include "App/Web/WebTestParts.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Devices/Stream/DecodedPicture.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <gtest/gtest.h>

#include <functional>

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

TEST(WebDeviceDirectory, TakesEveryBackendsPicturesFromItsFrameFeed) {
    auto controller = std::make_shared<ShotController>();

    auto simulator = std::make_shared<PictureBackend>();
    simulator->controlled = controller;
    simulator->feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface); // nothing shown yet
    auto phone = std::make_shared<PictureBackend>();
    phone->controlled = controller;
    phone->feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    for (const auto& backend : {simulator, phone}) {
        auto source = webFrameSource(backend);
        EXPECT_TRUE(dynamic_cast<FeedTap*>(source.get()));
    }
    auto controlled = std::make_shared<PictureBackend>();
    controlled->controlled = controller;
    EXPECT_FALSE(webFrameSource(controlled)) << "a backend without a feed has no pictures to stream";
    EXPECT_FALSE(webFrameSource(nullptr));
}

TEST(FeedTap, HandsOutTheNewestPushedSurfaceOnceAndWrapsEachSurfaceOnce) {
    auto feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
    auto surface = std::make_shared<FakeSimSurface>(1, 4, 8);
    feed->publish(SurfaceFrame{surface, surface->seed()});
    FeedTap tap(feed);
    auto first = tap.next({});
    ASSERT_TRUE(first) << "the picture shown when the stream began";
    auto buffer = *first;
    EXPECT_FALSE(tap.next({})) << "nothing new was pushed";
    feed->publish(SurfaceFrame{surface, surface->seed()});
    EXPECT_FALSE(tap.next({})) << "the same seed again";

    surface->setPixel(0, 0, 1, 2, 3);
    feed->publish(SurfaceFrame{surface, surface->seed()});
    auto written = tap.next({});
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, buffer) << "the same surface reuses its buffer";
    bool sawPixel = false;
    buffer->read([&](const BGRAView& view) { sawPixel = view.pixels[1] == 2; });
    EXPECT_TRUE(sawPixel) << "the buffer reads the surface itself";

    auto resized = std::make_shared<FakeSimSurface>(2, 8, 4); // a resize brings a new surface
    surface->setPixel(0, 0, 4, 5, 6);
    feed->publish(SurfaceFrame{surface, surface->seed()});
    feed->publish(SurfaceFrame{resized, resized->seed()});
    auto newest = tap.next({});
    ASSERT_TRUE(newest);
    EXPECT_NE(*newest, buffer);
    EXPECT_EQ((*newest)->width(), 8u) << "only the newest";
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
    auto pixels = *frame;
    EXPECT_EQ(std::make_pair(pixels->width(), pixels->height()),
              std::make_pair(std::size_t{4}, std::size_t{8}));
    pixels->read([](const BGRAView& view) { EXPECT_EQ(view.pixels[0], 90); });
    EXPECT_FALSE(tap.next({}));

    std::unique_ptr<FeedTap> ended = std::make_unique<FeedTap>(feed);
    ASSERT_TRUE(ended->next({}));
    ended.reset(); // a stream that ended no longer receives
    auto next = std::make_shared<ShadePicture>();
    next->shade = 91;
    feed->publish(next);
    EXPECT_TRUE(tap.next({}));
}

// A device's stream repeats its last picture on a timer; the page is sent a picture only when what
// it shows changed. Both kinds of decoded picture: the host's own (told by its planes) and any other
// (told by its pixels).
TEST(FeedTap, HandsOutADecodedPictureAgainOnlyWhenItsPixelsChanged) {
    auto image = [](std::uint8_t shade, int width) {
        auto made = std::make_shared<RasterImage>(RasterImage::filled(width, 4));
        for (std::size_t at = 0; at < made->pixels.size(); at += 4) {
            made->pixels[at] = shade;
        }
        return made;
    };
    auto shaded = [](std::uint8_t shade, int width) {
        auto made = std::make_shared<ShadePicture>();
        made->shade = shade;
        made->w = width;
        return made;
    };
    using Make = std::function<std::shared_ptr<const DecodedFrame>(std::uint8_t, int)>;
    for (const auto& [kind, make] :
         {std::pair<const char*, Make>{
              "host's own",
              [&](std::uint8_t shade, int width) { return DecodedPicture::fromImage(image(shade, width)); }},
          std::pair<const char*, Make>{
              "other", [&](std::uint8_t shade, int width) { return shaded(shade, width); }}}) {
        SCOPED_TRACE(kind);
        auto feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
        FeedTap tap(feed);
        feed->publish(make(10, 6));
        ASSERT_TRUE(tap.next({}));
        feed->publish(make(10, 6));
        EXPECT_FALSE(tap.next({})) << "the same picture sent again";
        feed->publish(make(11, 6));
        auto changed = tap.next({});
        ASSERT_TRUE(changed) << "one shade changed";
        (*changed)->read([](const BGRAView& view) { EXPECT_EQ(view.pixels[0], 11); });
        feed->publish(make(11, 8));
        EXPECT_TRUE(tap.next({})) << "the same shade at another size";
        feed->publish(make(11, 8));
        feed->publish(make(10, 6));
        feed->publish(make(11, 8));
        EXPECT_FALSE(tap.next({})) << "only the newest counts, and it shows what the page shows";
    }
}

TEST(WebPixels, RedFirstPicturesComeOutBlueFirst) {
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
