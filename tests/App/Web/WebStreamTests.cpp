/*
 * Drives a WebStream by hand, one pass at a time, against a virtual clock and a scripted picture
 * source, then reads the binary messages it sends. Each pass may take a picture, encode it and
 * send it, as long as the stream isn't halted or paused and fewer than two frames are
 * unacknowledged. The tests follow the state that passes share: frames in flight, the time of the
 * last send, the wish for a key frame and the run of failures. The last test runs the real polling
 * loop on a thread of its own.
 */
#include "App/Web/WebStream.h"
#include "App/Web/WebTestParts.h"
#include "Platform/Image/ImageCodec.h"
#include "Runtime/Cancellation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace webtest;

// A source that hands out a new picture on every call, or fails when told to.
struct ScriptedSource : WebFrameSource {
    int calls = 0;
    bool failing = false;
    std::deque<WebFrame> queued; // handed out first
    std::uint8_t shade = 0;
    int quiet = 0; // calls that find nothing new
    std::function<void()> onNext; // runs as a picture is taken

    // The order decides which setting wins: the hook runs first, then quiet calls are used up,
    // then a failure is thrown, and only after that are queued or new pictures handed out.
    std::optional<WebFrame> next(std::stop_token) override {
        ++calls;
        if (onNext) {
            onNext();
        }
        if (quiet > 0) {
            --quiet;
            return std::nullopt;
        }
        if (failing) {
            throw ControlError::failed("The screen couldn't be read.");
        }
        if (!queued.empty()) {
            WebFrame frame = std::move(queued.front());
            queued.pop_front();
            return frame;
        }
        // Moves on by 9 and wraps at 256, so two pictures in a row never have the same shade.
        shade += 9;
        return WebFrame{WebPixelBuffer::owning(picture(32, 32, shade, shade % 32))};
    }
};

struct Sent {
    int kind, width, height;
    std::uint32_t seq;
    double captured;
    int encode;
    std::string body;
};

// Undoes the 20-byte big-endian header: kind at byte 0, width at 2, height at 4, sequence number
// at 6, capture time at 10 and encode time at 18, with the picture data from 20 on. Byte 1 is not
// looked at. The capture time travels as the bits of a double, hence the memcpy.
Sent parse(const std::string& message) {
    auto u = [&](std::size_t at, int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = (value << 8) | static_cast<unsigned char>(message[at + i]);
        }
        return value;
    };
    std::uint64_t bits = u(10, 8);
    double captured;
    std::memcpy(&captured, &bits, 8);
    return {static_cast<int>(u(0, 1)),
            static_cast<int>(u(2, 2)),
            static_cast<int>(u(4, 2)),
            static_cast<std::uint32_t>(u(6, 4)),
            captured,
            static_cast<int>(u(18, 2)),
            message.substr(20)};
}

struct StreamRig {
    VirtualClock clock;
    ScriptedSource* source;
    std::vector<Sent> sent;
    std::vector<std::string> errors;
    std::shared_ptr<WebStream> stream;

    explicit StreamRig(WebCodec codec = WebCodec::h264, WebStream::State state = {}) {
        auto owned = std::make_unique<ScriptedSource>();
        // The stream owns the source; this pointer lets a test script it and is good for as long
        // as the stream lives.
        source = owned.get();
        // Counting from now keeps the first passes from looking like a stall. The wall time set
        // next is what `captured` must show, 1.5e12 milliseconds.
        state.lastSent = clock.now();
        clock.setWallTime(Clock::WallTime(std::chrono::milliseconds(1'500'000'000'000)));
        stream = std::make_shared<WebStream>(
            state, std::move(owned), codec, [this](std::string message) { sent.push_back(parse(message)); },
            [this](std::string text) { errors.push_back(std::move(text)); }, clock);
    }
    WebStream::Pass pass() { return stream->pass({}); }
};

TEST(WebStream, TheFirstFrameIsNumberOneAndAKeyFrameWithItsParameterSets) {
    StreamRig rig;
    EXPECT_EQ(rig.pass(), WebStream::Pass::sent);
    ASSERT_EQ(rig.sent.size(), 1u);
    const Sent& first = rig.sent[0];
    EXPECT_EQ(first.seq, 1u);
    EXPECT_EQ(first.kind, 2);
    EXPECT_EQ((std::make_tuple(first.width, first.height)), std::make_tuple(32, 32));
    EXPECT_EQ(first.captured, 1.5e12);
    // A start code followed by 0x67, the H.264 sequence parameter set, so a decoder can begin with
    // this frame.
    EXPECT_EQ(first.body.substr(0, 5), "\0\0\0\1"s + char(0x67));
    rig.stream->ack();
    EXPECT_EQ(rig.pass(), WebStream::Pass::sent);
    EXPECT_EQ(rig.sent[1].seq, 2u);
    EXPECT_EQ(rig.sent[1].kind, 3);
}

TEST(WebStream, AHaltedStreamSendsNothingNotEvenAPictureAlreadyTaken) {
    // The session halts the stream and then tells the page it ended: a frame on its way must not
    // arrive after that.
    StreamRig rig;
    // The halt lands inside `next`, when the pass is already under way and about to receive a
    // picture, so checking only at the start of a pass would not be enough.
    rig.source->onNext = [&] { rig.stream->halt(); };
    EXPECT_EQ(rig.pass(), WebStream::Pass::idle);
    rig.source->onNext = nullptr;
    EXPECT_EQ(rig.pass(), WebStream::Pass::idle);
    EXPECT_TRUE(rig.sent.empty());
}

TEST(WebStream, KeepsTwoFramesInFlightUntilAnAckOrAStallOfMoreThanHalfASecond) {
    StreamRig rig;
    rig.pass();
    rig.pass();
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.pass(), WebStream::Pass::idle);
    EXPECT_EQ(rig.source->calls, 2) << "no pictures are asked for while two are unacknowledged";
    rig.stream->ack();
    rig.pass();
    EXPECT_EQ(rig.sent.size(), 3u);
    EXPECT_EQ(rig.sent[2].kind, 3);

    // The limit is strict: at 500 ms the pass stays idle, at 501 ms it clears the count of two and
    // sends a key frame, which leaves one in flight.
    rig.clock.advance(500ms);
    rig.pass();
    EXPECT_EQ(rig.source->calls, 3) << "at exactly 0.5 s nothing changes yet";
    rig.clock.advance(1ms);
    rig.pass();
    ASSERT_EQ(rig.sent.size(), 4u);
    EXPECT_EQ(rig.sent[3].kind, 2) << "after a stall the next frame is a key frame";
    EXPECT_EQ(rig.stream->state().inFlight, 1);
    // One frame is in flight but five acks arrive; the count must stop at 0, or it would let too
    // many frames out later.
    for (int i = 0; i < 5; ++i) {
        rig.stream->ack(); // late acks of frames sent before the reset
    }
    EXPECT_EQ(rig.stream->state().inFlight, 0);
}

TEST(WebStream, AStallResetLeadsToAKeyFrameHoweverLongTheScreenStaysUnchanged) {
    StreamRig rig;
    rig.pass();
    rig.pass();
    rig.clock.advance(600ms);
    // The first of these passes clears the count, but there is no picture to send yet. The wish
    // for a key frame has to last through all 50 idle passes.
    rig.source->quiet = 50; // the screen does not change for a while after the reset
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(rig.pass(), WebStream::Pass::idle);
    }
    EXPECT_EQ(rig.stream->state().inFlight, 0);
    rig.pass();
    EXPECT_EQ(rig.sent.back().kind, 2);
}

TEST(WebStream, PausingStopsPollingAndStallRecoveryAndResumingForcesNoKeyFrame) {
    StreamRig rig;
    rig.pass();
    rig.stream->ack();
    rig.stream->pause(true);
    // Far beyond the stall limit, but the one frame was acknowledged, so nothing is in flight and
    // the next frame is an ordinary one, kind 3.
    rig.clock.advance(2s);
    EXPECT_EQ(rig.pass(), WebStream::Pass::idle);
    EXPECT_EQ(rig.source->calls, 1);
    rig.stream->pause(false);
    rig.pass();
    EXPECT_EQ(rig.sent.back().kind, 3);

    // Unpausing with two frames counted and the last send long ago resets and keys.
    rig.pass();
    rig.stream->pause(true);
    rig.clock.advance(1s);
    rig.stream->pause(false);
    rig.pass();
    EXPECT_EQ(rig.sent.back().kind, 2);
    EXPECT_EQ(rig.stream->state().inFlight, 1);
}

TEST(WebStream, AKeyRequestMakesTheNextFrameAKeyFrameExceptOnJpeg) {
    for (WebCodec codec : {WebCodec::h264, WebCodec::jpeg}) {
        StreamRig rig(codec);
        rig.pass();
        rig.stream->ack();
        rig.stream->wantKey();
        rig.pass();
        // A JPEG message is always kind 1, since each picture stands alone. The request is cleared
        // all the same.
        EXPECT_EQ(rig.sent.back().kind, codec == WebCodec::h264 ? 2 : 1);
        EXPECT_FALSE(rig.stream->state().wantsKey);
    }
}

// The message comes with the 30th failure in a row and not again, even after 70. Only a frame that
// gets through starts a new run.
TEST(WebStream, ReportsOneFailureMessagePerRunOfThirtyFailures) {
    StreamRig rig;
    rig.source->failing = true;
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(rig.pass(), WebStream::Pass::failed);
    }
    EXPECT_TRUE(rig.errors.empty());
    rig.pass();
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_EQ(rig.errors[0], "Frames stopped: The screen couldn't be read.");
    for (int i = 0; i < 40; ++i) {
        rig.pass();
    }
    EXPECT_EQ(rig.errors.size(), 1u) << "the rest of the run stays silent";
    rig.source->failing = false;
    rig.pass();
    rig.source->failing = true;
    for (int i = 0; i < 30; ++i) {
        rig.pass();
    }
    EXPECT_EQ(rig.errors.size(), 2u) << "a frame sent in between starts the count again";
}

TEST(WebStream, FrameNumbersWrapAndHeaderFieldsAreClamped) {
    // The largest 32-bit number, so the next frame's number wraps to 0.
    StreamRig rig(WebCodec::h264, WebStream::State{.seq = 4294967295u});
    rig.pass();
    EXPECT_EQ(rig.sent.at(0).seq, 0u);

    // Encode time is sent in units of 100 microseconds, cut to whole units: 12340 us gives 123.
    // Seven seconds would be 70000 units and is held at 65535, as is the width of 70000; negative
    // values become 0.
    struct Case {
        int width, height;
        std::chrono::nanoseconds encode;
        int sentWidth, sentHeight, sentEncode;
    } cases[] = {
        {1170, 2532, 12340us, 1170, 2532, 123}, {70000, -5, 7s, 65535, 0, 65535}, {1, 1, -1ms, 1, 1, 0}};
    for (const Case& c : cases) {
        Sent sent = parse(
            WebStream::frameMessage(WebStream::Kind::delta, c.width, c.height, 9, 2.5, c.encode, "body"));
        EXPECT_EQ((std::make_tuple(sent.width, sent.height, sent.encode)),
                  std::make_tuple(c.sentWidth, c.sentHeight, c.sentEncode));
        EXPECT_EQ(sent.captured, 2.5);
        EXPECT_EQ(sent.body, "body");
    }
}

TEST(WebStream, RunPollsEvery2msAndEndsWhenStopped) {
    StreamRig rig;
    std::stop_source stop;
    std::thread loop([&] { rig.stream->run(stop.get_token()); });
    // The loop sleeps before its first pass, so no picture has been taken yet. Waiting for the
    // sleeper again after the advance makes sure the pass is over before its count is read.
    rig.clock.waitForSleepers(1);
    EXPECT_EQ(rig.source->calls, 0);
    rig.clock.advance(2ms);
    rig.clock.waitForSleepers(1);
    EXPECT_EQ(rig.source->calls, 1);
    // The clock isn't moved again, so the stop itself has to wake the sleeping loop, or the join
    // would hang.
    stop.request_stop();
    loop.join();
    EXPECT_EQ(rig.sent.size(), 1u);
}

} // namespace
} // namespace obrisk
