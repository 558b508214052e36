#include "App/Studio/SurfaceTap.h"
#include "RecordingFixture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace obrisk {
namespace {

using studio_test::MemorySurface;

struct TapFixture {
    std::shared_ptr<FrameFeed> feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
    std::mutex mutex;
    std::vector<std::shared_ptr<const PixelFrame>> frames;

    SurfaceTap make() {
        return SurfaceTap(feed, [this](std::shared_ptr<const PixelFrame> frame, std::chrono::microseconds) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
        });
    }
    // The simulator's frame callback: the surface as it is now.
    void show(const std::shared_ptr<SimSurface>& surface) {
        feed->publish(SurfaceFrame{surface, surface->seed()});
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

TEST(SurfaceTap, OnlyNewSurfacesOrSeedsMakeFrames) {
    TapFixture fixture;
    SurfaceTap tap = fixture.make();
    tap.start(); // no contents yet
    EXPECT_EQ(fixture.count(), 0u);

    auto first = std::make_shared<MemorySurface>(4, 2, SimSurface::bgra, 7);
    fixture.show(first);
    fixture.show(first); // same object, same seed
    EXPECT_EQ(fixture.count(), 1u);
    first->bump(); // redrawn in place
    fixture.show(first);
    EXPECT_EQ(fixture.count(), 2u);
    fixture.show(
        std::make_shared<MemorySurface>(4, 2, SimSurface::bgra, first->seed())); // new object, same seed
    EXPECT_EQ(fixture.count(), 3u);
    fixture.show(std::make_shared<MemorySurface>(6, 4, SimSurface::bgra, 1)); // a new size
    ASSERT_EQ(fixture.count(), 4u);
    EXPECT_EQ(fixture.frames.back()->width, 6);
    EXPECT_EQ(fixture.frames.back()->height, 4);
    fixture.show(std::make_shared<MemorySurface>(6, 4, 0x34323076 /* '420v' */, 2));
    EXPECT_EQ(fixture.count(), 4u);
}

TEST(SurfaceTap, RGBAArrivesAsBGRAAndBGRAUnchanged) {
    TapFixture fixture;
    SurfaceTap tap = fixture.make();
    tap.start();
    fixture.show(std::make_shared<MemorySurface>(2, 2, SurfaceTap::rgba, 1));
    fixture.show(std::make_shared<MemorySurface>(2, 2, SimSurface::bgra, 1));
    ASSERT_EQ(fixture.count(), 2u);
    EXPECT_EQ(
        std::vector<std::uint8_t>(fixture.frames[0]->pixels.begin(), fixture.frames[0]->pixels.begin() + 4),
        (std::vector<std::uint8_t>{3, 2, 1, 4}));
    EXPECT_EQ(
        std::vector<std::uint8_t>(fixture.frames[1]->pixels.begin(), fixture.frames[1]->pixels.begin() + 4),
        (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(SurfaceTap, AStillScreenGivesItsFrameOnceAndNothingAfterStop) {
    TapFixture fixture;
    auto surface = std::make_shared<MemorySurface>(4, 4, SimSurface::bgra, 1);
    fixture.show(surface);
    SurfaceTap tap = fixture.make();
    tap.start();
    EXPECT_EQ(fixture.count(), 1u) << "the frame shown when recording began, at once";
    tap.start(); // already tapping
    tap.stop();
    surface->bump();
    fixture.show(surface);
    EXPECT_EQ(fixture.count(), 1u);
}

} // namespace
} // namespace obrisk
