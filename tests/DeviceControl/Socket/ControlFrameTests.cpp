#include "DeviceControl/Socket/ControlFrame.h"
#include "support/ControlTestClient.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace obrisk {
namespace {

using testing::frameHeader;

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
