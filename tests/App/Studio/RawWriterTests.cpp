#include "App/Studio/EncoderPipeline.h"
#include "App/Studio/RawWriter.h"
#include "App/Studio/StreamSample.h"
#include "MovieProbe.h"
#include "RecordingFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

// The HEVC encoder library keeps a few small allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using studio_test::encodedSamples;
using studio_test::ScratchFolder;

std::vector<std::uint8_t> units(std::initializer_list<std::uint8_t> headers) {
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t header : headers) {
        bytes.insert(bytes.end(), {0, 0, 0, 2, header, 0xAA});
    }
    return bytes;
}

TEST(StreamSample, KeyFramesAreJudgedByTheFirstPictureUnit) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool hevc;
        bool key;
    };
    std::vector<Case> cases = {
        {"H.264 SPS PPS IDR", units({0x67, 0x68, 0x65}), false, true},
        {"H.264 SEI then non-IDR slice", units({0x06, 0x41, 0x65}), false, false},
        {"HEVC VPS SPS PPS CRA", units({0x40, 0x42, 0x44, 21 << 1}), true, true},
        {"HEVC IDR_W_RADL", units({19 << 1}), true, true},
        {"HEVC TRAIL_R", units({0x40, 1 << 1}), true, false},
        {"HEVC reserved 24", units({24 << 1}), true, false},
        {"parameter sets only", units({0x40, 0x42}), true, false},
        {"zero length ends the walk", {0, 0, 0, 0, 0x65}, false, false},
        {"empty", {}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamSample::isKeyFrame(c.bytes, c.hevc), c.key) << c.name;
    }
    EncodedSample noFormat{nullptr, units({0x65}), 0us, nullptr};
    EXPECT_FALSE(StreamSample::isKeyFrame(noFormat));
}

TEST(RawWriter, WritesFromTheFirstKeyFrameWithStrictlyIncreasingTimes) {
    ScratchFolder folder;
    auto samples = encodedSamples(6, 1s);
    ASSERT_GE(samples.size(), 6u);
    ASSERT_TRUE(StreamSample::isKeyFrame(samples[0]));
    ASSERT_FALSE(StreamSample::isKeyFrame(samples[1]));

    RawWriter writer(folder.path() / "raw.mov");
    writer.append(samples[1]); // before any key frame: dropped
    writer.append(samples[0]);
    writer.append(samples[2]);
    EncodedSample repeat = samples[3];
    repeat.presentationTime = samples[2].presentationTime; // same time as the one before
    writer.append(repeat);
    writer.append(samples[4]); // 80 ms after samples[2] in its own time, shifted with the rest
    EXPECT_EQ(writer.startTime(), samples[0].presentationTime);
    RawWriter::Counts counts = writer.finish();

    EXPECT_EQ(counts.received, 5);
    EXPECT_EQ(counts.written, 4);
    EXPECT_EQ(counts.dropped, 1);
    // 0, 80 ms, 80 ms + 1/120 s, then 160 ms + 1/120 s.
    EXPECT_NEAR(counts.duration, 0.160 + 0.008333, 1e-6);

    MovieProbe probe = MovieProbe::read(folder.path() / "raw.mov");
    EXPECT_EQ(probe.codec, "hevc");
    EXPECT_EQ(probe.brand, "qt");
    EXPECT_EQ(probe.width, 64);
    ASSERT_EQ(probe.times.size(), 4u);
    EXPECT_NEAR(probe.times[0], 0, 1e-3);
    EXPECT_NEAR(probe.times[2] - probe.times[1], 1.0 / 120, 1e-3);
    EXPECT_NEAR(probe.times[3] - probe.times[2], 0.080, 1e-3);
    EXPECT_NEAR(probe.duration, 0.160 + 2.0 / 120, 2e-3);
}

// A still screen sends nothing new: the last picture lasts until the recording ended, on the samples'
// own clock (shifted with them), and never less than 1/120 s; the counts keep the span of the samples.
TEST(RawWriter, TheLastSampleLastsUntilTheRecordingEnded) {
    ScratchFolder folder;
    auto samples = encodedSamples(3, 1s);
    ASSERT_GE(samples.size(), 3u);
    struct Case {
        const char* name;
        std::optional<std::chrono::microseconds> until;
        double movie;
    };
    // The second sample shares the first one's time: it and the rest are shifted 1/120 s.
    const double shift = 1.0 / 120;
    const std::vector<Case> cases = {
        {"a still screen after the last sample", 1s + 2500ms, 2.5 + shift},
        {"ended before the last sample", 1s + 50ms, 0.080 + shift + 1.0 / 120},
        {"no end given", std::nullopt, 0.080 + shift + 1.0 / 120},
    };
    for (const Case& c : cases) {
        RawWriter writer(folder.path() / "raw.mov");
        writer.append(samples[0]);
        EncodedSample same = samples[1];
        same.presentationTime = samples[0].presentationTime;
        writer.append(same);
        writer.append(samples[2]);
        RawWriter::Counts counts = writer.finish(c.until);
        EXPECT_EQ(counts.written, 3) << c.name;
        EXPECT_NEAR(counts.duration, 0.080 + shift, 1e-6) << c.name;
        EXPECT_NEAR(MovieProbe::read(folder.path() / "raw.mov").duration, c.movie, 2e-3) << c.name;
    }
}

TEST(RawWriter, FailuresLeaveNoFileAndSayWhy) {
    ScratchFolder folder;
    auto samples = encodedSamples(3);
    {
        RawWriter writer(folder.path() / "raw.mov");
        writer.append(samples[1]);
        try {
            writer.finish();
            FAIL() << "finished without a frame";
        } catch (const RawWriter::Failure& failure) {
            EXPECT_STREQ(failure.what(), "No frames arrived during the recording.");
        }
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "raw.mov"));
    }
    for (auto [reason, expected] :
         {std::pair{"disk full", "The recording could not be written: disk full"},
          std::pair{"", "The recording could not be written: It wouldn't start."}}) {
        std::string text = reason;
        RawWriter writer(folder.path() / "raw.mov",
                         [text](const std::filesystem::path&, const EncodedFormat&)
                             -> std::unique_ptr<RawWriter::MovieSink> { throw std::runtime_error(text); });
        writer.append(samples[0]);
        writer.append(samples[1]);
        try {
            writer.finish();
            FAIL() << "finished without a movie";
        } catch (const RawWriter::Failure& failure) {
            EXPECT_STREQ(failure.what(), expected);
        }
    }
}

TEST(RawWriter, CountsCodeWithAllFourKeys) {
    RawWriter::Counts counts{5, 4, 1, 0.5};
    EXPECT_EQ(counts.toJSON().encoded(), R"({"dropped":1,"duration":0.5,"received":5,"written":4})");
    EXPECT_EQ(RawWriter::Counts::fromJSON(counts.toJSON()), counts);
    EXPECT_ANY_THROW(
        RawWriter::Counts::fromJSON(JSONValue::parse(R"({"received":1,"written":1,"dropped":0})")));
}

// An encoder that holds every frame until released, to fill the pipeline, then answers each with
// a real sample of its own; `deferred` ones take every frame at once and give their samples only
// on flush, as an encoder working on several frames at a time does.
struct HeldEncoders {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool deferred = false;
    int made = 0;
    int encoded = 0;
    std::vector<EncodedSample> samples = encodedSamples(20);

    EncoderPipeline::EncoderMaker maker() {
        return [this](int, int, EncoderPipeline::Output output) -> std::unique_ptr<FrameEncoder> {
            struct Held final : FrameEncoder {
                HeldEncoders* owner;
                EncoderPipeline::Output output;
                int owed = 0;
                Held(HeldEncoders* owner, EncoderPipeline::Output output)
                    : owner(owner), output(std::move(output)) { }
                void encode(const PixelFrame&, std::chrono::microseconds) override {
                    std::unique_lock lock(owner->mutex);
                    if (owner->deferred) {
                        ++owed;
                        return;
                    }
                    owner->changed.wait(lock, [this] { return owner->released; });
                    answer(lock);
                }
                void flush() override {
                    std::unique_lock lock(owner->mutex);
                    while (owed > 0) {
                        --owed;
                        answer(lock);
                    }
                }
                void answer(std::unique_lock<std::mutex>& lock) {
                    EncodedSample sample = owner->samples.at(static_cast<std::size_t>(owner->encoded) % 20);
                    ++owner->encoded;
                    lock.unlock();
                    output(std::move(sample));
                    lock.lock();
                }
            };
            std::lock_guard lock(mutex);
            ++made;
            return std::make_unique<Held>(this, std::move(output));
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(EncoderPipeline, DropsFramesBeyondTwelveInFlightAndKeepsCountingAcrossSizes) {
    ScratchFolder folder;
    auto writer = std::make_shared<RawWriter>(folder.path() / "raw.mov");
    HeldEncoders held;
    EncoderPipeline pipeline(writer, held.maker());
    for (int i = 0; i < 14; ++i) {
        pipeline.encode(studio_test::barFrame(8, 8, i), std::chrono::milliseconds(i));
    }
    EXPECT_EQ(pipeline.droppedFrames(), 2);
    held.release();
    // A new size flushes the old encoder and starts another; the old drops stay counted.
    pipeline.encode(studio_test::barFrame(16, 8, 0), 20ms);
    pipeline.finish();
    EXPECT_EQ(pipeline.droppedFrames(), 2);
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.made, 2);
    EXPECT_EQ(held.encoded, 13);
}

// A frame the encoder took but has not answered yet still counts as in flight: an encoder that works
// on many frames at once gets no more than twelve, and a flush frees their room again.
TEST(EncoderPipeline, AFrameCountsInFlightUntilItsSampleComesBack) {
    ScratchFolder folder;
    auto writer = std::make_shared<RawWriter>(folder.path() / "raw.mov");
    HeldEncoders held;
    held.deferred = true;
    EncoderPipeline pipeline(writer, held.maker());
    for (int i = 0; i < 13; ++i) {
        pipeline.encode(studio_test::barFrame(8, 8, i), std::chrono::milliseconds(i));
    }
    EXPECT_EQ(pipeline.droppedFrames(), 1);
    pipeline.finish();
    {
        std::lock_guard lock(held.mutex);
        EXPECT_EQ(held.encoded, 12) << "every frame taken is answered on flush";
    }
    pipeline.encode(studio_test::barFrame(8, 8, 13), 13ms);
    pipeline.finish();
    EXPECT_EQ(pipeline.droppedFrames(), 1) << "the flush freed the room";
    EXPECT_EQ(writer->finish().written, 13);
}

TEST(EncoderPipeline, EncodesFramesAndPassesCompressedSamplesThrough) {
    ScratchFolder folder;
    auto writer = std::make_shared<RawWriter>(folder.path() / "raw.mov");
    EncoderPipeline pipeline(writer);
    for (int i = 0; i < 5; ++i) {
        pipeline.encode(studio_test::barFrame(64, 96, i), 2s + std::chrono::milliseconds(40 * i));
    }
    pipeline.finish();
    EXPECT_FALSE(pipeline.firstLive());
    EXPECT_EQ(pipeline.droppedFrames(), 0) << "the real encoder answers every frame";
    auto counts = writer->finish();
    EXPECT_EQ(counts.written, 5);
    EXPECT_EQ(MovieProbe::read(folder.path() / "raw.mov").times.size(), 5u);

    auto passed = std::make_shared<RawWriter>(folder.path() / "passed.mov");
    EncoderPipeline through(passed);
    auto samples = encodedSamples(3, 5s);
    through.take(samples[0], true);
    through.take(samples[1], false);
    through.take(samples[2], false);
    EXPECT_EQ(through.firstLive(), samples[1].presentationTime);
    EXPECT_EQ(passed->finish().written, 3);
}

} // namespace
} // namespace obrisk
