// A movie recording fed by a device's frame feed: shared surfaces read in place, decoded pictures
// fitted into the movie's size.

#include "Devices/Stream/DecodedPicture.h"
#include "Devices/Stream/FeedRecording.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Keeps the frame it was given: rows of width() pixels.
struct RecordingBuffer : RecorderBuffer {
    std::size_t columns, rows;
    std::vector<std::uint8_t> bytes;
    RecordingBuffer(std::size_t columns, std::size_t rows) : columns(columns), rows(rows) { }
    std::size_t width() const override { return columns; }
    std::size_t height() const override { return rows; }
    bool fill(const std::uint8_t* pixels, std::size_t bytesPerRow) override {
        bytes.clear();
        for (std::size_t row = 0; row < rows; ++row) {
            bytes.insert(bytes.end(), pixels + row * bytesPerRow, pixels + row * bytesPerRow + columns * 4);
        }
        return true;
    }
};

struct Recorder : RecorderIntake {
    Recorder(std::size_t width, std::size_t height) : width(width), height(height) { }
    std::size_t width, height;
    std::atomic<bool> stopping{false};
    bool started = false;
    std::optional<Clock::TimePoint> timeline;
    std::vector<std::pair<std::unique_ptr<RecorderBuffer>, Clock::TimePoint>> appended;
    bool isStopping() const override { return stopping.load(); }
    bool isReadyForMoreMediaData() const override { return true; }
    std::unique_ptr<RecorderBuffer> nextBuffer() override {
        return std::make_unique<RecordingBuffer>(width, height);
    }
    bool hasStarted() const override { return started; }
    void startTimeline(Clock::TimePoint at) override {
        started = true;
        timeline = at;
    }
    void append(std::unique_ptr<RecorderBuffer> buffer, Clock::TimePoint at) override {
        appended.emplace_back(std::move(buffer), at);
    }
};

// A simulator's screen: one shared surface the device keeps writing, published on every frame.
struct SurfaceFeed {
    VirtualClock clock;
    std::shared_ptr<FakeSimSurface> surface = std::make_shared<FakeSimSurface>(41, 60, 120);
    FrameFeed feed{FrameCapability::sharedSurface};

    void frame() { feed.publish(SurfaceFrame{surface, surface->seed()}); }
};

TEST(FeedRecording, RecorderGetsEachFrameUntilItStops) {
    SurfaceFeed screen;
    VirtualClock& clock = screen.clock;
    screen.surface->setPixel(0, 119, 1, 2, 3);
    screen.frame(); // shown before the recording began: not recorded
    auto recorder = std::make_shared<Recorder>(50, 200);
    FrameSubscription recording = FeedRecording::follow(screen.feed, recorder, clock);
    auto first = clock.now();
    screen.frame();
    clock.advance(40ms);
    screen.frame();
    recorder->stopping = true;
    screen.frame();
    ASSERT_EQ(recorder->appended.size(), 2u);
    EXPECT_EQ(recorder->timeline, first);
    EXPECT_EQ(recorder->appended[1].second - recorder->appended[0].second, 40ms);
    // A surface shorter than the recording: its rows at the top of the frame, black below.
    auto& buffer = static_cast<RecordingBuffer&>(*recorder->appended[0].first);
    ASSERT_EQ(buffer.bytes.size(), 200u * 200u);
    EXPECT_EQ(buffer.bytes[119 * 200 + 2], 3);
    EXPECT_EQ(buffer.bytes[120 * 200 + 2], 0);
}

// A recording from the picture shown begins when it starts, with the screen as it is then: a change
// a second later is a second into the movie, not its beginning.
TEST(FeedRecording, FromThePictureShownTheMovieBeginsAtTheStart) {
    SurfaceFeed screen;
    VirtualClock& clock = screen.clock;
    screen.surface->setPixel(0, 0, 1, 2, 3);
    screen.frame();
    clock.advance(5s);
    auto recorder = std::make_shared<Recorder>(60, 120);
    const auto start = clock.now();
    FrameSubscription recording =
        FeedRecording::follow(screen.feed, recorder, clock, FeedRecording::From::shown);
    clock.advance(1s);
    screen.surface->setPixel(0, 0, 7, 8, 9);
    screen.frame();
    ASSERT_EQ(recorder->appended.size(), 2u);
    EXPECT_EQ(recorder->timeline, start);
    EXPECT_EQ(recorder->appended[0].second, start);
    EXPECT_EQ(recorder->appended[1].second - start, 1s);
    auto red = [&](std::size_t index) {
        return static_cast<RecordingBuffer&>(*recorder->appended[index].first).bytes[2];
    };
    EXPECT_EQ(std::make_pair(red(0), red(1)), std::make_pair(std::uint8_t{3}, std::uint8_t{9}));
}

// A surface at least as large as the recording is read in place, its own rows apart.
TEST(FeedRecording, ARecorderSmallerThanTheSurfaceTakesItsTopLeft) {
    SurfaceFeed screen;
    screen.surface->setPixel(2, 99, 4, 5, 6);
    auto recorder = std::make_shared<Recorder>(40, 100);
    FrameSubscription recording = FeedRecording::follow(screen.feed, recorder, screen.clock);
    screen.frame();
    ASSERT_EQ(recorder->appended.size(), 1u);
    auto& buffer = static_cast<RecordingBuffer&>(*recorder->appended[0].first);
    ASSERT_EQ(buffer.bytes.size(), 40u * 4u * 100u);
    EXPECT_EQ(buffer.bytes[99 * 160 + 2 * 4 + 2], 6);
}

// A decoded picture of another shape is scaled to fit the movie, centred over opaque black; a
// recording from the picture shown takes the one the feed holds at once.
TEST(FeedRecording, DecodedPicturesAreFittedCentredOverBlack) {
    VirtualClock clock;
    auto red = std::make_shared<RasterImage>(RasterImage::filled(20, 10));
    for (std::size_t i = 0; i < red->pixels.size(); i += 4) {
        red->pixels[i + 2] = 255;
        red->pixels[i + 3] = 255;
    }
    FrameFeed feed(FrameCapability::decodedPicture);
    feed.publish(DecodedPicture::fromImage(red));
    auto recorder = std::make_shared<Recorder>(20, 40);
    FrameSubscription recording = FeedRecording::follow(feed, recorder, clock, FeedRecording::From::shown);
    ASSERT_EQ(recorder->appended.size(), 1u);
    auto& buffer = static_cast<RecordingBuffer&>(*recorder->appended[0].first);
    auto pixel = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* at = buffer.bytes.data() + (y * 20 + x) * 4;
        return std::array<int, 4>{at[0], at[1], at[2], at[3]};
    };
    EXPECT_EQ(pixel(10, 2), (std::array<int, 4>{0, 0, 0, 255})) << "black above the picture";
    EXPECT_EQ(pixel(10, 20), (std::array<int, 4>{0, 0, 255, 255})) << "the picture in the middle";
    EXPECT_EQ(pixel(10, 37), (std::array<int, 4>{0, 0, 0, 255})) << "black below it";
}

} // namespace
} // namespace obrisk
