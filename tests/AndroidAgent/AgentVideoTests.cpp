// The video stream of a live agent, decoded with libavcodec and compared with the synthetic
// screen that fed the encoder.

#include "AndroidPhone/AgentHarness.h"
#include "device/screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstdlib>
#include <optional>

using namespace obrisk::testing;
namespace W = obrisk::AgentWire;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

constexpr int fps = 30;

struct Decoded {
    int width = 0;
    int height = 0;
    std::int64_t pts = 0;
    std::vector<std::uint8_t> luma;
};

class Decoder {
public:
    Decoder() {
        ctx_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
        avcodec_open2(ctx_, nullptr, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~Decoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }

    std::vector<Decoded> feed(const Packet& p) {
        std::vector<Decoded> out;
        // Parameter sets alone are no picture: they go in front of the next frame, as the app does.
        pending_.insert(pending_.end(), p.payload.begin(), p.payload.end());
        if (p.header.flags & W::flagConfig) {
            return out;
        }
        av_new_packet(packet_, static_cast<int>(pending_.size()));
        std::copy(pending_.begin(), pending_.end(), packet_->data);
        pending_.clear();
        packet_->pts = static_cast<std::int64_t>(p.header.ptsMicros);
        EXPECT_GE(avcodec_send_packet(ctx_, packet_), 0);
        av_packet_unref(packet_);
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            Decoded d{frame_->width, frame_->height, frame_->pts, {}};
            for (int row = 0; row < d.height; ++row) {
                d.luma.insert(d.luma.end(), frame_->data[0] + row * frame_->linesize[0],
                              frame_->data[0] + row * frame_->linesize[0] + d.width);
            }
            out.push_back(std::move(d));
        }
        return out;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    Bytes pending_;
};

double lumaDistance(const Decoded& d, std::uint32_t index) {
    std::vector<std::uint8_t> expected(obrisk::agent::device::frameBytes(d.width, d.height));
    obrisk::agent::device::syntheticFrame(index, d.width, d.height, expected.data());
    double sum = 0;
    for (std::size_t i = 0; i < d.luma.size(); ++i) {
        sum += std::abs(int(d.luma[i]) - int(expected[i]));
    }
    return sum / static_cast<double>(d.luma.size());
}

// Reads the stream: checks sequence numbers and decodes frames, until `until` says stop.
struct Stream {
    explicit Stream(AgentLink& l) : link(l) { }
    AgentLink& link;
    Decoder decoder;
    std::uint32_t nextSequence = 0;
    std::vector<Packet> packets;
    std::vector<Decoded> frames;

    std::optional<Packet> next() {
        auto p = link.packet();
        if (!p) {
            return std::nullopt;
        }
        EXPECT_EQ(p->header.sequence, nextSequence++);
        if (!(p->header.flags & W::flagHello)) {
            for (auto& d : decoder.feed(*p)) {
                frames.push_back(std::move(d));
            }
        }
        packets.push_back(*p);
        return p;
    }

    // Reads until a packet with a new hello; returns it.
    std::optional<W::Hello> untilHello(int patience = 200) {
        for (int i = 0; i < patience; ++i) {
            auto p = next();
            if (!p) {
                return std::nullopt;
            }
            if (p->header.flags & W::flagHello) {
                EXPECT_EQ(p->header.ptsMicros, 0u);
                return W::parseHello(p->payload);
            }
        }
        return std::nullopt;
    }
};

std::uint32_t indexAt(std::int64_t pts, int rate = fps) {
    return static_cast<std::uint32_t>(std::llround(static_cast<double>(pts) * rate / 1e6));
}

// Every decoded frame is the synthetic frame its time stamp names, not a neighbour, or, when the
// screen kept nothing new for a tenth of a second (a loaded machine), the frame before it again.
void expectFramesMatch(const std::vector<Decoded>& frames, int width, int height) {
    ASSERT_FALSE(frames.empty());
    std::optional<std::uint32_t> shown;
    for (const auto& d : frames) {
        ASSERT_EQ(d.width, width);
        ASSERT_EQ(d.height, height);
        std::uint32_t index = indexAt(d.pts);
        if (shown && lumaDistance(d, index) >= 4.0 && lumaDistance(d, *shown) < 4.0) {
            index = *shown;
        }
        EXPECT_LT(lumaDistance(d, index), 4.0) << "frame " << index;
        EXPECT_GT(lumaDistance(d, index + 1), 8.0) << "frame " << index;
        shown = index;
    }
}

} // namespace

TEST(AndroidAgentVideo, StreamDecodesToTheScreenAndFollowsGeometryChanges) {
    const std::string sid = uniqueSid("video");
    AgentProcess agent({sid + ":1920:" + std::to_string(fps) + ":64,128,0"});
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    AgentLink link(sid);
    auto hello = link.hello();
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, (W::Hello{W::Codec::h264, 64, 128, 0, fps}));

    Stream stream(link);
    // The first packet is the configuration of the first encoder; no hello packet precedes it.
    auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.flags, W::flagConfig);
    EXPECT_EQ(first->header.ptsMicros, 0u);
    while (stream.frames.size() < 6) {
        ASSERT_TRUE(stream.next());
    }
    expectFramesMatch(stream.frames, 64, 128);
    ASSERT_TRUE(stream.packets.size() > 2);
    EXPECT_TRUE(stream.packets[2].header.flags & W::flagKeyFrame);

    // A key frame on request, beyond the encoder's own cadence.
    link.send(W::requestKeyframe());
    bool keyFrame = false;
    for (int i = 0; i < 60 && !keyFrame; ++i) {
        auto p = stream.next();
        ASSERT_TRUE(p);
        keyFrame = (p->header.flags & W::flagKeyFrame) && !(p->header.flags & W::flagConfig);
    }
    EXPECT_TRUE(keyFrame);

    // Rotation changes the display's geometry: a new encoder, announced by a hello packet, then
    // its configuration, then frames at the new size.
    link.send(frame(5, Bytes{90, 0}));
    auto rotated = stream.untilHello();
    ASSERT_TRUE(rotated);
    EXPECT_EQ(*rotated, (W::Hello{W::Codec::h264, 128, 64, 90, fps}));
    auto config = stream.next();
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->header.flags & W::flagConfig);
    stream.frames.clear();
    while (stream.frames.size() < 4) {
        ASSERT_TRUE(stream.next());
    }
    expectFramesMatch(stream.frames, 128, 64);

    // A new maximum size rebuilds the encoder at the scaled size; 2 is the smallest there is.
    link.send(W::maxSize(64));
    auto smaller = stream.untilHello();
    ASSERT_TRUE(smaller);
    EXPECT_EQ(*smaller, (W::Hello{W::Codec::h264, 64, 32, 90, fps}));
    link.send(W::maxSize(2));
    auto tiny = stream.untilHello();
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, (W::Hello{W::Codec::h264, 2, 2, 90, fps}));
    stream.frames.clear();
    while (stream.frames.size() < 2) {
        ASSERT_TRUE(stream.next());
    }
    EXPECT_EQ(stream.frames.back().width, 2);

    link.send(W::shutdown());
    EXPECT_THAT(agent.linesToSessionEnd(), ElementsAre("obrisk-test exit 0"));
    std::vector<std::string> captures;
    for (auto& l : agent.log()) {
        if (l.rfind("capture", 0) == 0 || l == "releaseCapture") {
            captures.push_back(l);
        }
    }
    EXPECT_THAT(captures, ElementsAre("capture 64 128", "releaseCapture", "capture 128 64", "releaseCapture",
                                      "capture 64 32", "releaseCapture", "capture 2 2", "releaseCapture"));
}

// A screen that shows nothing new: the encoder repeats its last picture a tenth of a second after
// it, and again after each such wait, stamped with the time that passed, and a key frame asked for
// comes with the next repeat. The screen here draws one new picture a second.
TEST(AndroidAgentVideo, AStillScreensLastPictureIsRepeatedAfterATenthOfASecond) {
    const std::string sid = uniqueSid("still");
    AgentProcess agent({sid + ":1920:" + std::to_string(fps) + ":64,128,0"}, {"-Dobrisk.screen.fps=1"});
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    AgentLink link(sid);
    ASSERT_TRUE(link.hello());
    Stream stream(link);
    auto framesOf = [&](std::size_t count) {
        while (stream.frames.size() < count) {
            if (!stream.next()) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(framesOf(3));
    const std::vector<Decoded> first(stream.frames.begin(), stream.frames.begin() + 3);
    EXPECT_EQ(first[0].pts, 0);
    EXPECT_LT(lumaDistance(first[0], 0), 4.0);
    for (std::size_t i = 1; i < first.size(); ++i) {
        SCOPED_TRACE("repeat " + std::to_string(i));
        const std::int64_t gap = first[i].pts - first[i - 1].pts;
        EXPECT_GE(gap, 100'000) << "a repeat waits a tenth of a second";
        EXPECT_LT(first[i].pts, 1'000'000) << "the screen's next picture is a second after its first";
        EXPECT_LT(lumaDistance(first[i], 0), 4.0) << "the first picture again";
        EXPECT_GT(lumaDistance(first[i], 1), 8.0);
    }

    link.send(W::requestKeyframe());
    std::optional<Packet> key;
    while (!key) {
        auto p = stream.next();
        ASSERT_TRUE(p);
        if (!(p->header.flags & (W::flagConfig | W::flagHello))) {
            key = p;
        }
    }
    EXPECT_TRUE(key->header.flags & W::flagKeyFrame) << "the next picture, still the same, is a key frame";

    link.send(W::shutdown());
    EXPECT_THAT(agent.linesToSessionEnd(), ElementsAre("obrisk-test exit 0"));
}
