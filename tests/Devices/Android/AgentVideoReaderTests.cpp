// The agent's video stream on our side: the reader over a socket fed with streams the ffmpeg
// command encoded, the latest decoded picture and its wait on the virtual clock.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Stream/AgentLane.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Devices/Common/Metrics.h"
#include "Devices/Stream/MovieRecorders.h"
#include "Platform/OCR/TextRecognizer.h"
#include "RunStep.h"
#include "VideoFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using namespace videofixture;
using ::testing::ElementsAre;
using Bytes = AgentWire::Bytes;

// The reader's callbacks and its frame feed, recorded, with the control frames it sent.
struct Recorded : DisplayLog {
    std::vector<Bytes> sent;

    bool waitForEnd() {
        return waitFor([](auto& e) { return !e.empty() && e.back() == "ended"; });
    }
    // The events with runs of equal ones folded into "<event> x<n>".
    std::vector<std::string> folded() const {
        std::vector<std::string> out;
        std::string last;
        int run = 0;
        auto close = [&] {
            if (run > 0) {
                out.push_back(run == 1 ? last : last + " x" + std::to_string(run));
            }
        };
        for (const std::string& event : snapshot()) {
            if (event == last) {
                ++run;
                continue;
            }
            close();
            last = event;
            run = 1;
        }
        close();
        return out;
    }
};

// A reader over one end of a socket pair; the test writes the agent's side.
struct ReaderRig {
    std::shared_ptr<Recorded> seen = std::make_shared<Recorded>();
    Metrics metrics{std::nullopt};
    int agent = -1;
    int ours = -1;
    std::shared_ptr<AgentVideoReader> reader;

    explicit ReaderRig(Clock* clock = nullptr) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        agent = pair[0];
        ours = pair[1];
        reader = AgentVideoReader::make({
            .video = ours,
            .send =
                [seen = seen](const Bytes& bytes) {
                    std::lock_guard lock(seen->mutex);
                    seen->sent.push_back(bytes);
                },
            .frames = seen->feed,
            .onHello =
                [seen = seen](const AgentWire::Hello& hello) {
                    seen->add("hello " + std::to_string(hello.width) + "x" + std::to_string(hello.height));
                },
            .onEnd = [seen = seen](const std::string& text) { seen->add("end " + text); },
            .ended = [seen = seen] { seen->add("ended"); },
            .clock = clock,
            .metrics = &metrics,
        });
    }
    ~ReaderRig() {
        closeAgent();
        if (reader) {
            seen->waitForEnd();
        }
        reader.reset();
        ::close(ours);
    }
    void start() { reader->start(); }
    void write(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t wrote = ::write(agent, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(wrote, 0);
            done += static_cast<std::size_t>(wrote);
        }
    }
    void closeAgent() {
        if (agent >= 0) {
            ::close(std::exchange(agent, -1));
        }
    }
};

// A recognizer that keeps the picture it was given and finds no text.
struct PictureKeeper final : TextRecognizer {
    explicit PictureKeeper(std::shared_ptr<std::optional<RasterImage>> kept) : kept(std::move(kept)) { }
    std::vector<TextObservation> recognize(const RasterImage& picture, const RecognitionSettings&) override {
        *kept = picture;
        return {};
    }
    std::shared_ptr<std::optional<RasterImage>> kept;
};

std::string endOf(const char* text) {
    return std::string("end ") + text;
}

TEST(AgentVideoReader, HowAStreamEnds) {
    EncodedStream stream = EncodedStream::make({.frames = 1});
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> events;
    };
    Bytes badMagic = helloBytes(stream.hello());
    badMagic[0] = 'X';
    Bytes oversized = helloBytes(stream.hello());
    AgentWire::appendPacketHeader(oversized, {0, 0, AgentWire::maxPacketSize + 1, 0, 0});
    Bytes badHelloPacket = helloBytes(stream.hello());
    appendPacket(badHelloPacket, AgentWire::flagHello, 0, Bytes(24, 0));
    Bytes cutPayload = helloBytes(stream.hello());
    AgentWire::appendPacketHeader(cutPayload, {0, 0, 100, 0, 0});
    cutPayload.resize(cutPayload.size() + 50);
    std::vector<Case> cases{
        {"nothing at all", {}, {endOf(AgentVideoReader::invalidStream), "ended"}},
        {"a short hello", Bytes(10, 0), {endOf(AgentVideoReader::invalidStream), "ended"}},
        {"an invalid hello", badMagic, {endOf(AgentVideoReader::invalidStream), "ended"}},
        {"closed right after the hello",
         helloBytes(stream.hello()),
         {"hello 64x128", endOf(AgentVideoReader::disconnected), "ended"}},
        {"an oversized packet", oversized, {"hello 64x128", endOf(AgentVideoReader::disconnected), "ended"}},
        {"an invalid hello packet",
         badHelloPacket,
         {"hello 64x128", endOf(AgentVideoReader::disconnected), "ended"}},
        {"a payload cut short", cutPayload, {"hello 64x128", endOf(AgentVideoReader::disconnected), "ended"}},
    };
    for (const Case& c : cases) {
        ReaderRig rig;
        rig.start();
        rig.write(c.bytes);
        rig.closeAgent();
        ASSERT_TRUE(rig.seen->waitForEnd()) << c.what;
        EXPECT_EQ(rig.seen->snapshot(), c.events) << c.what;
    }
}

TEST(AgentVideoReader, ShowsFramesAfterTheConfigurationAndRestartsOnEveryHello) {
    EncodedStream tall = EncodedStream::make({.width = 64, .height = 128, .frames = 6});
    EncodedStream wide =
        EncodedStream::make({.width = 160, .height = 96, .frames = 4, .shortStartCodes = true});
    ReaderRig rig;
    rig.start();

    Bytes bytes = helloBytes(tall.hello());
    appendPacket(bytes, AgentWire::flagKeyFrame, 0, tall.frames[0].data); // before any configuration
    appendStream(bytes, tall);
    // The picture turns: a hello packet, a frame of the old stream (dropped until the new
    // configuration), then the new stream with its own parameter sets and 3-byte start codes.
    appendPacket(bytes, AgentWire::flagHello | AgentWire::flagConfig, 0, helloBytes(wide.hello()));
    appendPacket(bytes, 0, 500'000, tall.frames[1].data);
    appendStream(bytes, wide, 600'000);
    rig.write(bytes);
    rig.closeAgent();
    ASSERT_TRUE(rig.seen->waitForEnd());
    EXPECT_THAT(rig.seen->folded(),
                ElementsAre("hello 64x128", "show 64x128 x6", "flush", "hello 160x96", "show 160x96 x4",
                            endOf(AgentVideoReader::disconnected), "ended"));
    EXPECT_EQ(rig.reader->frameCount(), 10);

    // Every frame that became a sample went to the meter, header bytes included.
    LinkSample sample = rig.reader->meter().drain();
    EXPECT_EQ(sample.frames, 10);
    std::int64_t bytesSeen = 0;
    for (const auto& f : tall.frames) {
        bytesSeen += static_cast<std::int64_t>(f.data.size()) + 28;
    }
    for (const auto& f : wide.frames) {
        bytesSeen += static_cast<std::int64_t>(f.data.size()) + 28;
    }
    EXPECT_EQ(sample.bytes, bytesSeen);

    auto latest = rig.reader->decodedBuffer();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->identity, "dec:10");
    EXPECT_EQ(latest->picture->width(), 160);
    EXPECT_EQ(rig.reader->decodedBuffer()->identity, "dec:10"); // nothing new, same identity
    EXPECT_TRUE(rig.seen->sent.empty()) << "a picture was there: no key frame asked for";
}

TEST(AgentVideoReader, DecodesHEVCStreams) {
    EncodedStream stream =
        EncodedStream::make({.width = 128, .height = 64, .frames = 3, .codec = AgentWire::Codec::hevc});
    ReaderRig rig;
    rig.start();
    Bytes bytes = helloBytes(stream.hello());
    appendStream(bytes, stream);
    rig.write(bytes);
    rig.closeAgent();
    ASSERT_TRUE(rig.seen->waitForEnd());
    EXPECT_THAT(rig.seen->folded(), ElementsAre("hello 128x64", "show 128x64 x3",
                                                endOf(AgentVideoReader::disconnected), "ended"));
}

TEST(AgentVideoReader, WithoutAPictureAsksForAKeyFrameAndWaitsOneAndAHalfSeconds) {
    VirtualClock clock;
    ReaderRig rig(&clock);
    EncodedStream stream = EncodedStream::make({.frames = 2, .source = "color=c=red"});
    rig.start();
    rig.write(helloBytes(stream.hello()));

    std::optional<FrameDecoder::Latest> found{FrameDecoder::Latest{}};
    std::thread asking([&] { found = rig.reader->decodedBuffer(); });
    clock.waitForSleepers(1);
    clock.advance(1499ms);
    EXPECT_TRUE(found) << "still waiting";
    clock.advance(1ms);
    asking.join();
    EXPECT_FALSE(found);
    {
        std::lock_guard lock(rig.seen->mutex);
        EXPECT_EQ(rig.seen->sent, std::vector<Bytes>{AgentWire::requestKeyframe()});
    }
    std::thread advancing([&] {
        clock.waitForSleepers(1);
        clock.advance(1500ms);
    });
    // Text recognition reads the lane's picture of the stream: the reader's latest.
    auto read = std::make_shared<std::optional<RasterImage>>();
    auto lane = AgentLane::make(
        {.reader = rig.reader, .recognizer = [read] { return std::make_unique<PictureKeeper>(read); }});
    try {
        testing::runStep(lane->readText({}));
        ADD_FAILURE() << "a snapshot without a picture";
    } catch (const ControlError& error) {
        EXPECT_EQ(error, ControlError::unavailable("No decoded frame has arrived yet."));
    }
    advancing.join();

    // A picture arriving during the wait ends it at once.
    std::thread waiting([&] { found = rig.reader->decodedBuffer(); });
    clock.waitForSleepers(1);
    Bytes bytes;
    appendStream(bytes, stream);
    rig.write(bytes);
    for (int i = 0; i < 6000 && rig.reader->frameCount() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(rig.reader->frameCount(), 2);
    clock.advance(1500ms); // ends the wait only if the picture did not
    waiting.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->identity.rfind("dec:", 0), 0u);

    testing::runStep(lane->readText({}));
    ASSERT_TRUE(*read);
    const RasterImage& picture = **read;
    EXPECT_EQ(picture.width, 64);
    EXPECT_EQ(picture.height, 128);
    const std::uint8_t* middle = picture.row(64) + 32 * 4;
    EXPECT_LT(middle[0], 40); // BGRA: a red picture
    EXPECT_LT(middle[1], 40);
    EXPECT_GT(middle[2], 200);
    EXPECT_EQ(middle[3], 255);
}

} // namespace
} // namespace obrisk
