#include "App/Studio/SurfaceTap.h"
#include "RecordingFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace obrisk {
namespace {

using studio_test::MemorySurface;

struct TapFixture {
    std::mutex mutex;
    std::shared_ptr<SimSurface> contents;
    std::vector<std::shared_ptr<const PixelFrame>> frames;

    SurfaceTap make() {
        return SurfaceTap(
            [this] {
                std::lock_guard lock(mutex);
                return contents;
            },
            [this](std::shared_ptr<const PixelFrame> frame, std::chrono::microseconds) {
                std::lock_guard lock(mutex);
                frames.push_back(std::move(frame));
            });
    }
    void show(std::shared_ptr<SimSurface> surface) {
        std::lock_guard lock(mutex);
        contents = std::move(surface);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

TEST(SurfaceTap, OnlyNewSurfacesOrSeedsMakeFrames) {
    TapFixture fixture;
    SurfaceTap tap = fixture.make();
    tap.check(); // no contents
    EXPECT_EQ(fixture.count(), 0u);

    auto first = std::make_shared<MemorySurface>(4, 2, SimSurface::bgra, 7);
    fixture.show(first);
    tap.check();
    tap.check(); // same object, same seed
    EXPECT_EQ(fixture.count(), 1u);
    first->bump(); // redrawn in place
    tap.check();
    EXPECT_EQ(fixture.count(), 2u);
    fixture.show(
        std::make_shared<MemorySurface>(4, 2, SimSurface::bgra, first->seed())); // new object, same seed
    tap.check();
    EXPECT_EQ(fixture.count(), 3u);
    fixture.show(std::make_shared<MemorySurface>(6, 4, SimSurface::bgra, 1)); // a new size
    tap.check();
    ASSERT_EQ(fixture.count(), 4u);
    EXPECT_EQ(fixture.frames.back()->width, 6);
    EXPECT_EQ(fixture.frames.back()->height, 4);
    fixture.show(std::make_shared<MemorySurface>(6, 4, 0x34323076 /* '420v' */, 2));
    tap.check();
    EXPECT_EQ(fixture.count(), 4u);
}

TEST(SurfaceTap, RGBAArrivesAsBGRAAndBGRAUnchanged) {
    TapFixture fixture;
    SurfaceTap tap = fixture.make();
    fixture.show(std::make_shared<MemorySurface>(2, 2, SurfaceTap::rgba, 1));
    tap.check();
    fixture.show(std::make_shared<MemorySurface>(2, 2, SimSurface::bgra, 1));
    tap.check();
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
    while (fixture.count() == 0) {
        std::this_thread::yield();
    }
    tap.stop();
    std::size_t seen = fixture.count();
    EXPECT_EQ(seen, 1u);
    surface->bump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fixture.count(), seen);
}

} // namespace
} // namespace obrisk
