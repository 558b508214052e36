// Movie files of a device's screen: compressed agent samples stored as they are, and RGBA frames
// encoded with H.264, read back by ffprobe and ffmpeg.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Stream/MovieRecorders.h"
#include "MovieProbe.h"
#include "VideoFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using namespace videofixture;

// The key-frame mark of every frame ffprobe decodes, in order ("1" or "0").
std::vector<std::string> keyFrames(const std::filesystem::path& file) {
    testing::ChildResult probe =
        testing::runChild("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                               "frame=key_frame", "-of", "csv=p=0", file.string()});
    std::vector<std::string> marks;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            marks.push_back(line.substr(0, 1));
        }
    }
    return marks;
}

// The first frame of a movie as packed RGB.
std::string firstFrameRGB(const std::filesystem::path& file) {
    testing::ChildResult decoded =
        testing::runChild("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-frames:v", "1", "-f",
                                              "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return decoded.out;
}

std::vector<VideoSample> samplesOf(const EncodedStream& stream) {
    AnnexBPacker packer(stream.hello());
    EXPECT_TRUE(packer.configure(stream.config));
    std::vector<VideoSample> samples;
    std::int64_t pts = 5'000'000; // the stream's clock does not start at zero
    for (const EncodedFrame& frame : stream.frames) {
        samples.push_back(*packer.sample(frame.data, pts));
        pts += 33'333;
    }
    return samples;
}

TEST(PassthroughRecorder, StoresTheStreamFromItsFirstKeyFrameInTheFileKindOfItsExtension) {
    EncodedStream stream = EncodedStream::make({.width = 64, .height = 128, .frames = 12, .keyInterval = 6});
    std::vector<VideoSample> samples = samplesOf(stream);
    PrivateFolder folder("passthrough");
    struct Case {
        std::string name;
        std::string brand;
    };
    for (const Case& c : std::vector<Case>{
             {"take.MOV", "qt"}, {"take.mp4", "isom"}, {"nested/more/take.m4v", "isom"}, {"take", "isom"}}) {
        std::filesystem::path file = folder.path() / c.name;
        if (c.name == "take.mp4") {
            std::ofstream(file) << "an older file";
        }
        PassthroughRecorder recording(file);
        // The first key frame is left out: the recording starts at the next one (frame 6).
        for (std::size_t i = 1; i < samples.size(); ++i) {
            recording.append(samples[i], stream.frames[i].key);
        }
        EXPECT_EQ(recording.finish(), file);
        MovieProbe probe = MovieProbe::read(file);
        EXPECT_EQ(probe.brand, c.brand) << c.name;
        EXPECT_EQ(probe.codec, "h264") << c.name;
        EXPECT_EQ(probe.width, 64) << c.name;
        EXPECT_EQ(probe.height, 128) << c.name;
        EXPECT_EQ(keyFrames(file), (std::vector<std::string>{"1", "0", "0", "0", "0", "0"})) << c.name;
        ASSERT_FALSE(probe.times.empty());
        EXPECT_DOUBLE_EQ(probe.times.front(), 0);
        EXPECT_NEAR(probe.times.back(), 5 * 0.033333, 0.002) << "the stream's own spacing";
    }
}

TEST(PassthroughRecorder, SamplesStampedTooCloseForTheFilesTimeScaleAreAllStored) {
    // A device's stream sometimes stamps two frames alike, or a microsecond apart: the file's time
    // scale holds no tick between them, and the recording must still end with every frame in it.
    EncodedStream stream = EncodedStream::make({.width = 64, .height = 128, .frames = 6, .keyInterval = 6});
    std::vector<VideoSample> samples = samplesOf(stream);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].ptsMicros = 5'000'000 + static_cast<std::int64_t>(i / 2); // 0, 0, 1, 1, 2, 2 µs
    }
    PrivateFolder folder("passthrough-close");
    for (const char* name : {"close.mp4", "close.MOV"}) {
        PassthroughRecorder recording(folder.path() / name);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            recording.append(samples[i], stream.frames[i].key);
        }
        EXPECT_NO_THROW(recording.finish()) << name;
        EXPECT_EQ(keyFrames(folder.path() / name).size(), samples.size()) << name;
    }
}

TEST(PassthroughRecorder, TheLastPictureLastsUntilTheFinish) {
    // A still screen sends its picture rarely: the movie holds the last one until the stop, not for
    // the spacing before it, whether the stop comes soon after it or long after, for either kind.
    EncodedStream stream = EncodedStream::make({.width = 64, .height = 128, .frames = 3, .keyInterval = 6});
    std::vector<VideoSample> samples = samplesOf(stream);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].ptsMicros = 5'000'000 + static_cast<std::int64_t>(i) * 500'000; // half a second apart
    }
    PrivateFolder folder("passthrough-last");
    struct Case {
        const char* name;
        std::chrono::milliseconds stopAfterLast;
        double duration;
    };
    for (const Case& c : std::vector<Case>{{"soon.mp4", 40ms, 1.04}, {"late.MOV", 1'700ms, 2.7}}) {
        VirtualClock clock;
        PassthroughRecorder recording(folder.path() / c.name, clock);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            clock.advance(i == 0 ? 0ms : 500ms);
            recording.append(samples[i], stream.frames[i].key);
        }
        clock.advance(c.stopAfterLast);
        recording.finish();
        MovieProbe probe = MovieProbe::read(folder.path() / c.name);
        EXPECT_NEAR(probe.duration, c.duration, 0.002) << c.name;
        EXPECT_EQ(keyFrames(folder.path() / c.name).size(), samples.size()) << c.name;
    }
}

TEST(PassthroughRecorder, Failures) {
    EncodedStream stream = EncodedStream::make({.width = 64, .height = 128, .frames = 7, .keyInterval = 6});
    EncodedStream other = EncodedStream::make({.width = 96, .height = 64, .frames = 1});
    std::vector<VideoSample> samples = samplesOf(stream);
    PrivateFolder folder("passthrough-failures");

    PassthroughRecorder noKeyFrame(folder.path() / "none.mp4");
    for (std::size_t i = 1; i < 6; ++i) {
        noKeyFrame.append(samples[i], false);
    }
    EXPECT_THROW(
        try { noKeyFrame.finish(); } catch (const ControlError& error) {
            EXPECT_EQ(error, ControlError::failed("The recording ended before any video arrived."));
            throw;
        },
        ControlError);

    // A new format in the middle of a file cannot be stored in it.
    PassthroughRecorder changed(folder.path() / "changed.mp4");
    changed.append(samples[0], true);
    changed.append(samplesOf(other)[0], true);
    changed.append(samples[6], true); // dropped: the failure stops the writing for good
    EXPECT_THROW(
        try { changed.finish(); } catch (const ControlError& error) {
            EXPECT_EQ(error, ControlError::failed("The video's format changed during the recording."));
            throw;
        },
        ControlError);

    // A file that cannot be prepared fails the making.
    std::ofstream(folder.path() / "plain") << "x";
    EXPECT_THROW(PassthroughRecorder(folder.path() / "plain" / "take.mp4"),
                 std::filesystem::filesystem_error);
}

RasterImage rgba(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RasterImage image = RasterImage::filled(width, height, PixelFormat::rgba8);
    for (std::size_t at = 0; at < image.pixels.size(); at += 4) {
        image.pixels[at] = r;
        image.pixels[at + 1] = g;
        image.pixels[at + 2] = b;
    }
    return image;
}

TEST(PixelRecorder, EncodesAtEvenSizesTimedByArrival) {
    PrivateFolder folder("pixels");
    VirtualClock clock;
    std::filesystem::path file = folder.path() / "odd.mov";
    PixelRecorder recording(file, 1081, 2401, clock);
    EXPECT_EQ(recording.width(), 1080);
    EXPECT_EQ(recording.height(), 2400);
    RasterImage red = rgba(1080, 2400, 255, 0, 0);
    recording.append(red.pixels.data(), red.bytesPerRow, red.width, red.height);
    clock.advance(500ms);
    RasterImage odd = rgba(1081, 2401, 0, 0, 255);
    recording.append(odd.pixels.data(), odd.bytesPerRow, odd.width, odd.height);
    clock.advance(500ms);
    EXPECT_EQ(recording.finish(), file);
    EXPECT_EQ(recording.finish(), file) << "a second finish";
    recording.append(red.pixels.data(), red.bytesPerRow, red.width, red.height); // dropped

    MovieProbe probe = MovieProbe::read(file);
    EXPECT_EQ(probe.brand, "qt");
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(probe.width, 1080);
    EXPECT_EQ(probe.height, 2400);
    EXPECT_NEAR(probe.duration, 1.0, 0.05);
    // Red stays red: the channels are swapped into the encoder's order, not mixed up.
    std::string pixels = firstFrameRGB(file);
    ASSERT_EQ(pixels.size(), 1080u * 2400 * 3);
    std::size_t middle = (1200 * 1080 + 540) * 3;
    EXPECT_GT(static_cast<std::uint8_t>(pixels[middle]), 200);
    EXPECT_LT(static_cast<std::uint8_t>(pixels[middle + 2]), 40);
}

// A busy emulator's feed hands full-size frames faster than the encoder takes them: the feed is
// not held up by the encoding, the frames that come while the writer is still busy are dropped, and
// those it took reach the movie in order, each at the time it came.
TEST(PixelRecorder, FramesThatComeWhileTheWriterIsBusyAreDroppedNotWaitedFor) {
    PrivateFolder folder("busy");
    VirtualClock clock;
    std::filesystem::path file = folder.path() / "busy.mp4";
    PixelRecorder recording(file, 1080, 2400, clock);
    const RasterImage shades[] = {rgba(1080, 2400, 250, 250, 250), rgba(1080, 2400, 20, 20, 20)};
    constexpr int offered = 60;
    for (int i = 0; i < offered; ++i) {
        const RasterImage& frame = shades[i % 2];
        recording.append(frame.pixels.data(), frame.bytesPerRow, frame.width, frame.height);
        clock.advance(10ms);
    }
    recording.finish();

    MovieProbe probe = MovieProbe::read(file);
    // Every frame written, and the last one shown again at the end: what an encoder that held up
    // the feed would make.
    EXPECT_LT(probe.frames, offered + 1) << "no frame was dropped";
    EXPECT_NEAR(probe.duration, 0.6, 0.02);
    ASSERT_FALSE(probe.times.empty());
    EXPECT_NEAR(probe.times[0], 0.0, 0.001);
    for (std::size_t at = 1; at + 1 < probe.times.size(); ++at) {
        const double tenths = probe.times[at] * 100;
        EXPECT_GT(probe.times[at], probe.times[at - 1]);
        EXPECT_NEAR(tenths, std::round(tenths), 0.01) << "frame " << at << " keeps the time it came";
    }
    EXPECT_GT(static_cast<std::uint8_t>(firstFrameRGB(file)[0]), 200) << "the first frame offered is taken";
}

TEST(PixelRecorder, LetterboxesFramesOfAnotherShape) {
    PrivateFolder folder("letterbox");
    std::filesystem::path file = folder.path() / "box.mp4";
    PixelRecorder recording(file, 200, 400);
    RasterImage square = rgba(100, 100, 255, 255, 255);
    recording.append(square.pixels.data(), square.bytesPerRow, square.width, square.height);
    recording.finish();
    std::string pixels = firstFrameRGB(file);
    ASSERT_EQ(pixels.size(), 200u * 400 * 3);
    auto luma = [&](int x, int y) {
        return static_cast<std::uint8_t>(pixels[(static_cast<std::size_t>(y) * 200 + x) * 3]);
    };
    // Scaled twice to 200 × 200, centred: black rows 0–99 and 300–399, white in between.
    for (int y : {10, 90, 310, 390}) {
        EXPECT_LT(luma(100, y), 30) << y;
    }
    for (int y : {110, 200, 290}) {
        EXPECT_GT(luma(100, y), 220) << y;
        EXPECT_GT(luma(5, y), 220) << y;
    }
}

// A stop before any frame came: the movie would hold no video, so the finish fails, every time it is
// asked, and leaves no file.
TEST(PixelRecorder, ARecordingWithoutAFrameFailsAndLeavesNoFile) {
    PrivateFolder folder("no-frame");
    VirtualClock clock;
    std::filesystem::path file = folder.path() / "still.mp4";
    PixelRecorder recording(file, 200, 400, clock);
    clock.advance(2s);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            recording.finish();
            ADD_FAILURE() << "finish " << attempt << " answered a movie without video";
        } catch (const ControlError& error) {
            EXPECT_EQ(error, ControlError::failed("The recording ended before any video arrived."))
                << attempt;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PixelRecorder, AFrameThatCameLateAndEndedAtOnceStillShows) {
    // Its only frame lasted no time after the wait before it, and the movie played as nothing.
    PrivateFolder folder("late");
    VirtualClock clock;
    std::filesystem::path file = folder.path() / "late.mp4";
    PixelRecorder recording(file, 200, 400, clock);
    clock.advance(std::chrono::milliseconds(50));
    RasterImage white = rgba(200, 400, 255, 255, 255);
    recording.append(white.pixels.data(), white.bytesPerRow, white.width, white.height);
    recording.finish();
    EXPECT_EQ(firstFrameRGB(file).size(), 200u * 400 * 3);
}

} // namespace
} // namespace obrisk
