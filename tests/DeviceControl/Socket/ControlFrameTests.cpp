#include "ControlTestClient.h"
#include "DeviceControl/Socket/ControlFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace obrisk {
namespace {

using testing::frameHeader;
using testing::oneByteEach;

using FrameFailureKind = ControlFrame::ReadFailure::Kind;

struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~SocketPair() {
        closeWriter();
        ::close(ends[0]);
    }
    void closeWriter() {
        if (ends[1] >= 0) {
            ::close(ends[1]);
            ends[1] = -1;
        }
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string drain() {
        std::string all;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
            all.append(buffer, std::size_t(got));
        }
        return all;
    }
    int reader() const { return ends[0]; }
    int writer() const { return ends[1]; }
    int ends[2] = {-1, -1};
};

TEST(ControlFrame, WritesBigEndianHeaderThenBothParts) {
    SocketPair pair;
    ASSERT_TRUE(ControlFrame::write(pair.writer(), "hello", ""));
    ASSERT_TRUE((ControlFrame{"{}", std::string("\x00\xff", 2)}.write(pair.writer())));
    pair.closeWriter();
    std::string expected = std::string("\x00\x00\x00\x05\x00\x00\x00\x00", 8) + "hello" +
                           std::string("\x00\x00\x00\x02\x00\x00\x00\x02", 8) + "{}" +
                           std::string("\x00\xff", 2);
    EXPECT_EQ(pair.drain(), expected);
}

TEST(ControlFrame, ReadsFramesBackToBackThenClosed) {
    SocketPair pair;
    ASSERT_TRUE(ControlFrame::write(pair.writer(), "[1]", "bin"));
    ASSERT_TRUE(ControlFrame::write(pair.writer(), "", ""));
    pair.closeWriter();
    EXPECT_EQ(std::get<ControlFrame>(ControlFrame::read(pair.reader(), ControlFrame::Limits::response)),
              (ControlFrame{"[1]", "bin"}));
    EXPECT_EQ(std::get<ControlFrame>(ControlFrame::read(pair.reader(), ControlFrame::Limits::response)),
              (ControlFrame{"", ""}));
    EXPECT_EQ(
        std::get<ControlFrame::ReadFailure>(ControlFrame::read(pair.reader(), ControlFrame::Limits::response))
            .kind,
        FrameFailureKind::closed);
}

TEST(ControlFrame, StreamEndingInsideAFrameIsTruncated) {
    struct Case {
        const char* name;
        std::string bytes;
        FrameFailureKind expected;
    };
    std::vector<Case> cases = {
        {"nothing", "", FrameFailureKind::closed},
        {"three header bytes", frameHeader(5, 0).substr(0, 3), FrameFailureKind::truncated},
        {"header only", frameHeader(5, 0), FrameFailureKind::truncated},
        {"inside the JSON", frameHeader(5, 0) + "ab", FrameFailureKind::truncated},
        {"inside the binary", frameHeader(2, 4) + "{}" + "xy", FrameFailureKind::truncated},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        pair.send(c.bytes);
        pair.closeWriter();
        auto read = ControlFrame::read(pair.reader(), ControlFrame::Limits::response);
        ASSERT_TRUE(std::holds_alternative<ControlFrame::ReadFailure>(read)) << c.name;
        EXPECT_EQ(std::get<ControlFrame::ReadFailure>(read).kind, c.expected) << c.name;
    }
}

TEST(ControlFrame, LimitsAreInclusiveAndCheckedBeforeThePayload) {
    const auto request = ControlFrame::Limits::request;
    const auto response = ControlFrame::Limits::response;
    EXPECT_EQ(request.json, 1'048'576u);
    EXPECT_EQ(request.binary, 0u);
    EXPECT_EQ(response.json, 67'108'864u);
    EXPECT_EQ(response.binary, 536'870'912u);

    struct Case {
        ControlFrame::Limits limits;
        std::uint32_t json, binary;
    };
    // One past each bound, and a length no reader may ever allocate.
    for (auto c : {Case{request, 1'048'577, 0}, Case{request, 0, 1}, Case{response, 67'108'865, 0},
                   Case{response, 0, 536'870'913}, Case{response, 0xffffffff, 0xffffffff}}) {
        SocketPair pair;
        pair.send(frameHeader(c.json, c.binary) + "payload");
        auto read = ControlFrame::read(pair.reader(), c.limits);
        ASSERT_TRUE(std::holds_alternative<ControlFrame::ReadFailure>(read)) << c.json << " " << c.binary;
        EXPECT_EQ(std::get<ControlFrame::ReadFailure>(read),
                  (ControlFrame::ReadFailure{FrameFailureKind::oversized, c.json, c.binary}));
        pair.closeWriter();
        EXPECT_EQ(pair.drain(), "payload") << "nothing after the header may be consumed";
    }

    // Exactly at the request bound: read in full (a writer thread, since it exceeds the socket buffer).
    SocketPair pair;
    std::string json(request.json, ' ');
    json.front() = '"';
    json.back() = '"';
    std::thread writer([&] { EXPECT_TRUE(ControlFrame::write(pair.writer(), json, "")); });
    auto read = ControlFrame::read(pair.reader(), request);
    writer.join();
    ASSERT_TRUE(std::holds_alternative<ControlFrame>(read));
    EXPECT_EQ(std::get<ControlFrame>(read).json, json);
}

TEST(ControlFrame, LargeBinaryPartCrossesIntact) {
    SocketPair pair;
    std::string binary(20 << 20, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = char(i * 7 + (i >> 13));
    }
    std::thread writer([&] { EXPECT_TRUE(ControlFrame::write(pair.writer(), "{\"bytes\":20}", binary)); });
    auto read = ControlFrame::read(pair.reader(), ControlFrame::Limits::response);
    writer.join();
    ASSERT_TRUE(std::holds_alternative<ControlFrame>(read));
    EXPECT_EQ(std::get<ControlFrame>(read).json, "{\"bytes\":20}");
    EXPECT_TRUE(std::get<ControlFrame>(read).binary == binary);
}

// Bytes the reading end has not yet taken in.
int unread(int descriptor) {
    int count = 0;
    EXPECT_EQ(::ioctl(descriptor, FIONREAD, &count), 0);
    return count;
}

TEST(ControlFrame, ReaderTakesWholeFramesHoweverTheBytesArrive) {
    using Result = ControlFrame::ReadResult;
    const ControlFrame::Limits limits{100, 10};
    const std::string small = frameHeader(4, 3) + "[42]" + "bin";
    const std::string atLimit = frameHeader(100, 10) + std::string(100, 'j') + std::string(10, 'b');
    // Larger than the reader's buffer, so its remainder is read straight into the parts.
    const std::string bigJSON(ControlFrame::Reader::bufferSize + 1000, 'q');
    const std::string big = frameHeader(std::uint32_t(bigJSON.size()), 2) + bigJSON + "zz";
    const ControlFrame::Limits bigLimits{1u << 20, 3};
    const Result closed = ControlFrame::ReadFailure{FrameFailureKind::closed};
    const Result truncated = ControlFrame::ReadFailure{FrameFailureKind::truncated};
    const Result smallFrame = ControlFrame{"[42]", "bin"};
    const Result bigFrame = ControlFrame{bigJSON, "zz"};

    struct Case {
        const char* name;
        std::vector<std::string> pieces; // each taken in by the reader before the next is sent
        ControlFrame::Limits limits;
        std::vector<Result> expected; // up to and including the first failure
    };
    const std::vector<Case> cases = {
        {"one piece", {small}, limits, {smallFrame, closed}},
        {"inside the header", {small.substr(0, 3), small.substr(3)}, limits, {smallFrame, closed}},
        {"after the header", {small.substr(0, 8), small.substr(8)}, limits, {smallFrame, closed}},
        {"between the parts", {small.substr(0, 12), small.substr(12)}, limits, {smallFrame, closed}},
        {"byte by byte", oneByteEach(small), limits, {smallFrame, closed}},
        {"two frames in one piece", {small + small}, limits, {smallFrame, smallFrame, closed}},
        {"the next frame's header with the first",
         {small + small.substr(0, 5), small.substr(5)},
         limits,
         {smallFrame, smallFrame, closed}},
        {"at the limits",
         {atLimit},
         limits,
         {ControlFrame{std::string(100, 'j'), std::string(10, 'b')}, closed}},
        {"one JSON byte past the limit",
         {frameHeader(101, 0) + std::string(101, 'j')},
         limits,
         {ControlFrame::ReadFailure{FrameFailureKind::oversized, 101, 0}}},
        {"one binary byte past the limit",
         {small + frameHeader(0, 11)},
         limits,
         {smallFrame, ControlFrame::ReadFailure{FrameFailureKind::oversized, 0, 11}}},
        {"ending inside the header", {small + small.substr(0, 7)}, limits, {smallFrame, truncated}},
        {"ending inside a part", {small.substr(0, 10)}, limits, {truncated}},
        {"bigger than the buffer, in pieces",
         {big.substr(0, 6), big.substr(6, 60000), big.substr(60006) + small},
         bigLimits,
         {bigFrame, smallFrame, closed}},
        {"bigger than the buffer, ending short", {big.substr(0, big.size() - 1)}, bigLimits, {truncated}},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        ControlFrame::Reader reader(pair.reader());
        std::vector<Result> results;
        std::atomic<bool> done{false};
        std::thread consumer([&] {
            for (;;) {
                results.push_back(reader.read(c.limits));
                if (std::holds_alternative<ControlFrame::ReadFailure>(results.back())) {
                    break;
                }
            }
            done = true;
        });
        for (const auto& piece : c.pieces) {
            pair.send(piece);
            while (!done && unread(pair.reader()) > 0) {
                std::this_thread::yield(); // until the reader has taken the piece in
            }
        }
        pair.closeWriter();
        consumer.join();
        EXPECT_EQ(results, c.expected) << c.name;
    }
}

TEST(ControlFrame, ReaderKeepsWhatFollowsAFrameAndStartsOverOnReset) {
    SocketPair pair;
    ControlFrame::Reader reader(pair.reader());
    pair.send(frameHeader(2, 0) + "{}" + frameHeader(3, 0) + "[1]");
    EXPECT_EQ(std::get<ControlFrame>(reader.read(ControlFrame::Limits::response)), (ControlFrame{"{}", ""}));
    EXPECT_EQ(unread(pair.reader()), 0) << "both frames come in with one read";
    EXPECT_EQ(std::get<ControlFrame>(reader.read(ControlFrame::Limits::response)), (ControlFrame{"[1]", ""}));

    pair.send(frameHeader(2, 0) + "{}" + frameHeader(3, 0));
    reader.read(ControlFrame::Limits::response);
    SocketPair next;
    reader.reset(next.reader());
    next.send(frameHeader(1, 0) + "7");
    next.closeWriter();
    EXPECT_EQ(std::get<ControlFrame>(reader.read(ControlFrame::Limits::response)), (ControlFrame{"7", ""}));
    EXPECT_EQ(std::get<ControlFrame::ReadFailure>(reader.read(ControlFrame::Limits::response)).kind,
              FrameFailureKind::closed);
}

// A reply to a client that has stopped reading gives up once the socket's send time-out has passed
// without room, once, on the blocking sockets the server reads as on others.
TEST(ControlFrame, AWaitingSendGivesUpAfterOneSendTimeOutWhetherTheSocketBlocksOrNot) {
    for (bool blocking : {true, false}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0, pair), 0);
        timeval patience{0, 400'000};
        ::setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        ControlFrame::Outgoing frame{*ControlFrame::head("{}", 8 << 20), std::string(8 << 20, 'x')};
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(frame.send(pair[0], true), ControlFrame::Outgoing::Progress::failed) << blocking;
        // Waiting it out twice would take 800 ms.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(780)) << blocking;
        EXPECT_GT(frame.headSent + frame.binarySent, 0u) << "what the socket took has left";
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST(ControlFrame, WritingToAClosedPeerFailsWithoutASignal) {
    // The test process leaves SIGPIPE at its default, so a signal would end it here.
    int closedPeer[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, closedPeer), 0);
    ::close(closedPeer[0]);
    EXPECT_FALSE(ControlFrame::write(closedPeer[1], "{}", "bin"));
    EXPECT_FALSE(ControlFrame::write(closedPeer[1], "{}", ""));
    ::close(closedPeer[1]);
}

} // namespace
} // namespace obrisk
