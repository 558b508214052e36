#include "EmulatorGRPC/OutboundFlow.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

struct Shape {
    std::uint32_t stream;
    std::size_t size;
    bool endStream;
    bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shape& s) {
    return out << "{" << s.stream << "," << s.size << "," << s.endStream << "}";
}

std::vector<Shape> shapes(const std::vector<OutboundFlow::Chunk>& chunks) {
    std::vector<Shape> out;
    for (const auto& c : chunks) {
        out.push_back({c.stream, c.payload.size(), c.endStream});
    }
    return out;
}

WireBytes counting(std::size_t size) {
    WireBytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 31);
    }
    return out;
}

TEST(OutboundFlow, SplitsIntoMaximumFrames) {
    OutboundFlow flow;
    flow.registerStream(1);
    auto message = counting(40000);
    auto chunks = flow.send(message, 1, true);
    EXPECT_EQ(shapes(chunks), (std::vector<Shape>{{1, 16384, false}, {1, 16384, false}, {1, 7232, true}}));
    WireBytes joined;
    for (const auto& c : chunks) {
        joined.insert(joined.end(), c.payload.begin(), c.payload.end());
    }
    EXPECT_EQ(joined, message);
}

// Frames grow to the server's SETTINGS_MAX_FRAME_SIZE, within the HTTP/2 floor and our own ceiling.
TEST(OutboundFlow, FramesFollowTheServersMaximum) {
    struct Case {
        std::uint32_t advertised;
        std::size_t frame;
    } cases[] = {{1000, 16384}, {40000, 40000}, {(1u << 24) - 1, OutboundFlow::largestChunk}};
    for (const auto& c : cases) {
        OutboundFlow flow;
        flow.windowUpdate(0, 1u << 30);
        flow.initialWindow(1u << 30);
        flow.maxFrameSize(c.advertised);
        flow.registerStream(1);
        auto size = OutboundFlow::largestChunk * 2 + 5;
        auto chunks = flow.send(counting(size), 1, true);
        ASSERT_FALSE(chunks.empty()) << c.advertised;
        EXPECT_EQ(chunks.front().payload.size(), c.frame) << c.advertised;
        EXPECT_EQ(chunks.size(), (size + c.frame - 1) / c.frame) << c.advertised;
    }
}

TEST(OutboundFlow, WaitsForBothWindows) {
    OutboundFlow flow;
    flow.registerStream(1);
    EXPECT_EQ(
        shapes(flow.send(counting(70000), 1, true)),
        (std::vector<Shape>{{1, 16384, false}, {1, 16384, false}, {1, 16384, false}, {1, 16383, false}}));
    EXPECT_EQ(flow.queuedBytes(1), 4465u);
    EXPECT_TRUE(flow.windowUpdate(1, 10000).empty());
    EXPECT_EQ(shapes(flow.windowUpdate(0, 10000)), (std::vector<Shape>{{1, 4465, true}}));
    EXPECT_EQ(flow.queuedBytes(1), 0u);
}

TEST(OutboundFlow, StreamsTakeTurns) {
    OutboundFlow flow;
    flow.registerStream(9);
    EXPECT_EQ(flow.send(counting(65535), 9, false).size(), 4u);
    EXPECT_EQ(flow.connectionWindow(), 0);
    flow.registerStream(1);
    flow.registerStream(3);
    EXPECT_TRUE(flow.send(counting(40000), 1, true).empty());
    EXPECT_TRUE(flow.send(counting(40000), 3, true).empty());
    EXPECT_EQ(
        shapes(flow.windowUpdate(0, 65535)),
        (std::vector<Shape>{{1, 16384, false}, {3, 16384, false}, {1, 16384, false}, {3, 16383, false}}));
}

TEST(OutboundFlow, UnknownAndClosedStreamsKeepNothing) {
    OutboundFlow flow;
    EXPECT_TRUE(flow.send(counting(10), 7, true).empty());
    EXPECT_EQ(flow.queuedBytes(7), 0u);
    flow.registerStream(7);
    flow.close(7);
    EXPECT_TRUE(flow.send(counting(10), 7, true).empty());
    EXPECT_TRUE(flow.windowUpdate(7, 100).empty());
    EXPECT_FALSE(flow.streamWindow(7));
    EXPECT_EQ(flow.connectionWindow(), 65535);
}

TEST(OutboundFlow, LoweredInitialWindowCanGoNegative) {
    OutboundFlow flow;
    flow.registerStream(1);
    flow.send(counting(10000), 1, false);
    EXPECT_TRUE(flow.initialWindow(1000).empty());
    EXPECT_EQ(flow.streamWindow(1), -9000);
    EXPECT_TRUE(flow.send(counting(10), 1, true).empty());
    EXPECT_TRUE(flow.windowUpdate(1, 9000).empty());
    EXPECT_EQ(shapes(flow.windowUpdate(1, 10)), (std::vector<Shape>{{1, 10, true}}));
    flow.registerStream(3);
    EXPECT_EQ(flow.streamWindow(3), 1000);
}

TEST(OutboundFlow, WindowsSaturateAndEmptyMessagesGoOut) {
    OutboundFlow flow;
    flow.registerStream(1);
    flow.windowUpdate(0, 0x7FFF'FFFFu);
    flow.windowUpdate(1, 0x7FFF'FFFFu);
    EXPECT_EQ(flow.connectionWindow(), OutboundFlow::maxWindow);
    EXPECT_EQ(flow.streamWindow(1), OutboundFlow::maxWindow);
    flow.initialWindow(0);
    EXPECT_EQ(shapes(flow.send({}, 1, true)), (std::vector<Shape>{{1, 0, true}}));
}

} // namespace
} // namespace obrisk
