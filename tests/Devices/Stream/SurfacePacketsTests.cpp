// The packet side of a shared surface: each new frame copied while a recording takes samples, red
// first turned blue first, nothing while nobody does.

#include "Devices/Contract/PacketFeed.h"
#include "Devices/Stream/SurfacePackets.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <gtest/gtest.h>

#include <mutex>

namespace obrisk {
namespace {

struct OfferFixture {
    std::shared_ptr<FrameFeed> feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
    std::shared_ptr<PacketFeed> packets = std::make_shared<PacketFeed>();
    SurfacePackets offering{feed, packets};
    std::mutex mutex;
    std::vector<std::shared_ptr<const PixelFrame>> frames;

    PacketSubscription take() {
        return packets->subscribe([](const EncodedSample&) {},
                                  [this](const EncodedSample& sample, bool) {
                                      std::lock_guard lock(mutex);
                                      frames.push_back(sample.picture);
                                  });
    }
    // The simulator's frame callback: the surface as it is now (or with the seed given).
    void show(const std::shared_ptr<FakeSimSurface>& surface, std::optional<std::uint32_t> seed = {}) {
        feed->publish(SurfaceFrame{surface, seed.value_or(surface->seed())});
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

TEST(SurfacePackets, OnlyNewSurfacesOrSeedsMakeFrames) {
    OfferFixture fixture;
    PacketSubscription taking = fixture.take(); // no contents yet
    EXPECT_EQ(fixture.count(), 0u);

    auto first = std::make_shared<FakeSimSurface>(1, 4, 2);
    fixture.show(first);
    fixture.show(first); // same object, same seed
    EXPECT_EQ(fixture.count(), 1u);
    first->setPixel(0, 0, 1, 1, 1); // redrawn in place
    fixture.show(first);
    EXPECT_EQ(fixture.count(), 2u);
    fixture.show(std::make_shared<FakeSimSurface>(2, 4, 2), first->seed()); // new object, same seed
    EXPECT_EQ(fixture.count(), 3u);
    fixture.show(std::make_shared<FakeSimSurface>(3, 6, 4)); // a new size
    ASSERT_EQ(fixture.count(), 4u);
    EXPECT_EQ(fixture.frames.back()->width, 6);
    EXPECT_EQ(fixture.frames.back()->height, 4);
    fixture.show(std::make_shared<FakeSimSurface>(4, 6, 4, 0, 0x34323076 /* '420v' */));
    EXPECT_EQ(fixture.count(), 4u);
}

TEST(SurfacePackets, RGBAArrivesAsBGRAAndBGRAUnchanged) {
    OfferFixture fixture;
    PacketSubscription taking = fixture.take();
    auto rgba = std::make_shared<FakeSimSurface>(1, 2, 2, 0, SurfacePackets::rgba);
    auto bgra = std::make_shared<FakeSimSurface>(2, 2, 2);
    for (const auto& surface : {rgba, bgra}) {
        surface->setPixel(0, 0, 1, 2, 3, 4); // the bytes 1, 2, 3, 4 in memory
        fixture.show(surface);
    }
    ASSERT_EQ(fixture.count(), 2u);
    EXPECT_EQ(
        std::vector<std::uint8_t>(fixture.frames[0]->pixels.begin(), fixture.frames[0]->pixels.begin() + 4),
        (std::vector<std::uint8_t>{3, 2, 1, 4}));
    EXPECT_EQ(
        std::vector<std::uint8_t>(fixture.frames[1]->pixels.begin(), fixture.frames[1]->pixels.begin() + 4),
        (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// A recording that starts on a still screen begins with the picture shown, copied at once; that
// picture is not offered again, and nothing is copied once the recording stops.
TEST(SurfacePackets, AStillScreenGivesItsFrameOnceAndNothingAfterStop) {
    OfferFixture fixture;
    auto surface = std::make_shared<FakeSimSurface>(1, 4, 4);
    surface->fill(90, 90, 90);
    fixture.show(surface);
    std::shared_ptr<PixelFrame> shown = SurfacePackets::pixels(*fixture.feed->current());
    ASSERT_TRUE(shown) << "the frame shown when recording began, at once";
    EXPECT_EQ(shown->pixels[0], 90);
    PacketSubscription taking = fixture.take();
    fixture.show(surface);
    EXPECT_EQ(fixture.count(), 0u);
    taking.reset();
    surface->setPixel(0, 0, 1, 1, 1);
    fixture.show(surface);
    EXPECT_EQ(fixture.count(), 0u);
}

} // namespace
} // namespace obrisk
