#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Stream/FrameRecorder.h"
#include "MovieProbe.h"
#include "Platform/Media/MovieReader.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

std::filesystem::path stopRecording(FrameRecorder& recorder) {
    boost::asio::io_context io;
    auto file = boost::asio::co_spawn(io, recorder.stop(), boost::asio::use_future);
    io.run();
    return file.get();
}

// A frame of 32-bit BGRA pixels all of one colour.
struct Colour {
    std::uint8_t blue, green, red;
};

std::vector<std::uint8_t> frameOf(const RecorderBuffer& buffer, Colour colour) {
    std::vector<std::uint8_t> pixels(buffer.width() * buffer.height() * 4);
    for (std::size_t at = 0; at < pixels.size(); at += 4) {
        pixels[at] = colour.blue;
        pixels[at + 1] = colour.green;
        pixels[at + 2] = colour.red;
        pixels[at + 3] = 255;
    }
    return pixels;
}

bool fillWith(RecorderBuffer& buffer, Colour colour) {
    return buffer.fill(frameOf(buffer, colour).data(), buffer.width() * 4);
}

// One frame filled with a colour, appended the way the framebuffer does it, at the clock's time.
bool pushFrame(FrameRecorder& recorder, Clock& clock, Colour colour) {
    if (recorder.isStopping() || !recorder.isReadyForMoreMediaData()) {
        return false;
    }
    auto buffer = recorder.nextBuffer();
    if (!buffer || !fillWith(*buffer, colour)) {
        return false;
    }
    if (!recorder.hasStarted()) {
        recorder.startTimeline(clock.now());
    }
    recorder.append(std::move(buffer), clock.now());
    return true;
}

// Asks `holds` every millisecond until it holds, for at most a minute: the encoder's thread moves in
// its own time.
bool soon(const std::function<bool()>& holds) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1); !holds();) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void waitEncoded(FrameRecorder& recorder, std::size_t count) {
    soon([&] { return recorder.appendedCount() >= count; });
}

// Stops the recording and, once it is stopping, offers one more frame, which must be refused.
std::filesystem::path stopOfferingOneMore(FrameRecorder& recorder, Clock& clock) {
    auto stopped = std::async(std::launch::async, [&] { return stopRecording(recorder); });
    soon([&] { return recorder.isStopping(); });
    EXPECT_FALSE(pushFrame(recorder, clock, {0xF0, 0xF0, 0xF0}));
    return stopped.get();
}

TEST(FrameRecorder, ContainerFollowsTheExtensionAndAnOldFileIsReplaced) {
    PrivateFolder folder("frame-recorder");
    VirtualClock clock;
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/take.MOV", "qt"}, {"take.mp4", "isom"}, {"take", "isom"}};
    for (auto [name, brand] : cases) {
        auto file = folder.path() / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "old contents";
        auto recorder = FrameRecorder::make(file, 64, 48, 0, clock);
        EXPECT_TRUE(pushFrame(*recorder, clock, {0x40, 0x40, 0x40}));
        waitEncoded(*recorder, 1);
        clock.advance(100ms);
        EXPECT_EQ(stopRecording(*recorder), file);
        MovieProbe probe = MovieProbe::read(file);
        EXPECT_EQ(probe.brand.substr(0, 4), brand) << name;
        // The one tag of H.264 that both containers take, with the parameter sets beside the samples.
        EXPECT_EQ(probe.codec, "h264") << name;
        EXPECT_EQ(probe.codecTag, "avc1") << name;
        EXPECT_EQ(probe.width, 64);
        EXPECT_EQ(probe.height, 48);
    }
}

TEST(FrameRecorder, FramesKeepTheirArrivalTimesAndNothingIsAppendedOnceStopping) {
    PrivateFolder folder("frame-recorder");
    VirtualClock clock;
    auto file = folder.path() / "timed.mp4";
    auto recorder = FrameRecorder::make(file, 64, 48, 90, clock);
    clock.advance(5s); // the movie starts at its first frame, not at creation
    ASSERT_TRUE(pushFrame(*recorder, clock, {0x10, 0x10, 0x10}));
    waitEncoded(*recorder, 1);
    clock.advance(40ms);
    ASSERT_TRUE(pushFrame(*recorder, clock, {0x80, 0x80, 0x80}));
    waitEncoded(*recorder, 2);
    clock.advance(960ms);
    EXPECT_EQ(stopOfferingOneMore(*recorder, clock), file);

    MovieProbe probe = MovieProbe::read(file);
    ASSERT_GE(probe.times.size(), 2U);
    EXPECT_NEAR(probe.times[0], 0.0, 0.001);
    EXPECT_NEAR(probe.times[1], 0.040, 0.001);
    EXPECT_NEAR(probe.times.back(), 1.0, 0.001); // the last picture lasts until the stop
    EXPECT_EQ(probe.rotation, 90);
    EXPECT_EQ(recorder->appendedCount(), 2U);
}

// The frame source keeps every buffer of the queue filled and not yet appended, as it would while the
// encoder is behind: each frame it offers then is refused and counted, and the queued ones all reach
// the movie once appended. Refusals after stop() are no drops.
TEST(FrameRecorder, AFullQueueDropsFramesAndCountsThem) {
    PrivateFolder folder("frame-recorder");
    VirtualClock clock;
    auto file = folder.path() / "full.mov";
    auto recorder = FrameRecorder::make(file, 64, 48, 0, clock);
    std::vector<std::unique_ptr<RecorderBuffer>> held;
    for (std::size_t i = 0; i < FrameRecorder::poolSize; ++i) {
        ASSERT_TRUE(recorder->isReadyForMoreMediaData());
        held.push_back(recorder->nextBuffer());
        ASSERT_NE(held.back(), nullptr);
        const auto shade = static_cast<std::uint8_t>(i * 30);
        ASSERT_TRUE(fillWith(*held.back(), {shade, shade, shade}));
    }
    EXPECT_EQ(recorder->nextBuffer(), nullptr);
    for (std::uint8_t shade : {1, 2, 3}) {
        EXPECT_FALSE(pushFrame(*recorder, clock, {shade, shade, shade}));
    }
    EXPECT_EQ(recorder->droppedCount(), 3U);

    recorder->startTimeline(clock.now());
    for (auto& buffer : held) {
        recorder->append(std::move(buffer), clock.now());
        clock.advance(20ms);
    }
    waitEncoded(*recorder, FrameRecorder::poolSize);
    EXPECT_TRUE(pushFrame(*recorder, clock, {0x90, 0x90, 0x90}));
    waitEncoded(*recorder, FrameRecorder::poolSize + 1);
    clock.advance(20ms);
    EXPECT_EQ(stopOfferingOneMore(*recorder, clock), file);
    EXPECT_EQ(recorder->droppedCount(), 3U);
    EXPECT_EQ(recorder->appendedCount(), FrameRecorder::poolSize + 1);
    // Every appended frame, and the last one shown again at the stop.
    EXPECT_EQ(MovieProbe::read(file).frames, static_cast<int>(FrameRecorder::poolSize) + 2);
}

// Buffers go round the pool many times over: each frame of the movie is still the picture that was
// appended for it, in its colours, though its buffer was filled again for the next frames as soon as
// the encoder let it go.
TEST(FrameRecorder, RecycledBuffersKeepEachFramesOwnPicture) {
    PrivateFolder folder("frame-recorder");
    VirtualClock clock;
    auto file = folder.path() / "recycled.mp4";
    auto recorder = FrameRecorder::make(file, 64, 48, 0, clock);
    const std::vector<Colour> colours = {{0x20, 0x20, 0x20}, {0xC0, 0x40, 0x40}, {0x40, 0xC0, 0x40},
                                         {0x40, 0x40, 0xC0}, {0xE0, 0xE0, 0xE0}, {0x30, 0x90, 0xB0},
                                         {0xB0, 0x30, 0x90}, {0x10, 0x10, 0x10}};
    for (Colour colour : colours) {
        // each frame as soon as a buffer is free, while the encoder still works on the ones before
        soon([&] { return pushFrame(*recorder, clock, colour); });
        clock.advance(40ms);
    }
    waitEncoded(*recorder, colours.size());
    EXPECT_EQ(stopRecording(*recorder), file);

    MovieReader movie(file);
    for (Colour colour : colours) {
        auto frame = movie.next();
        ASSERT_TRUE(frame);
        const std::uint8_t* middle = frame->picture.pixels.data() + 24 * frame->picture.bytesPerRow + 32 * 4;
        // in and out through the encoder's YUV, each channel moves by a few steps at most
        EXPECT_NEAR(middle[0], colour.blue, 8) << frame->time;
        EXPECT_NEAR(middle[1], colour.green, 8) << frame->time;
        EXPECT_NEAR(middle[2], colour.red, 8) << frame->time;
    }
}

// A frame source that takes a buffer and cannot fill it hands it back by letting it go, and so
// does one still holding a buffer when the recording has stopped and the recorder is gone.
TEST(FrameRecorder, ABufferLetGoReturnsToThePoolEvenAfterTheRecorderHasGone) {
    PrivateFolder folder("frame-recorder");
    VirtualClock clock;
    auto recorder = FrameRecorder::make(folder.path() / "let-go.mov", 64, 48, 0, clock);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<RecorderBuffer>> held;
        for (std::size_t i = 0; i < FrameRecorder::poolSize; ++i) {
            held.push_back(recorder->nextBuffer());
            ASSERT_NE(held.back(), nullptr) << round;
        }
        EXPECT_FALSE(recorder->isReadyForMoreMediaData());
    }
    EXPECT_TRUE(recorder->isReadyForMoreMediaData());
    EXPECT_EQ(recorder->droppedCount(), 3U);

    auto late = recorder->nextBuffer();
    ASSERT_NE(late, nullptr);
    EXPECT_THROW(stopRecording(*recorder), ControlError) << "no frame was appended";
    EXPECT_EQ(recorder->nextBuffer(), nullptr);
    recorder.reset();
    EXPECT_TRUE(fillWith(*late, {0x55, 0x55, 0x55}));
    late.reset();
}

TEST(FrameRecorder, FailuresNameWhatWentWrong) {
    VirtualClock clock;
    try {
        FrameRecorder::make("/proc/not-here/take.mp4", 64, 48, 0, clock);
        FAIL() << "an unwritable place must fail";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
        EXPECT_TRUE(error.reason().starts_with("Recording didn't start: ")) << error.reason();
        EXPECT_TRUE(error.reason().ends_with(".")) << error.reason();
    }
    PrivateFolder folder("frame-recorder");
    auto recorder = FrameRecorder::make(folder.path() / "once.mp4", 64, 48, 0, clock);
    EXPECT_TRUE(pushFrame(*recorder, clock, {0x40, 0x40, 0x40}));
    stopRecording(*recorder);
    EXPECT_THROW(stopRecording(*recorder), ControlError);

    // No picture came before the stop: a movie without video is no recording, and none is left.
    const std::filesystem::path empty = folder.path() / "empty.mp4";
    auto nothing = FrameRecorder::make(empty, 64, 48, 0, clock);
    clock.advance(2s);
    try {
        stopRecording(*nothing);
        FAIL() << "a recording without a picture must fail";
    } catch (const ControlError& error) {
        EXPECT_EQ(error, ControlError::failed("The recording ended before any video arrived."));
    }
    EXPECT_FALSE(std::filesystem::exists(empty));
}

} // namespace
} // namespace obrisk
