#include "EmulatorGRPC/OutboundFlow.h"

#include <gtest/gtest.h>

#include <functional>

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
        out.push_back({c.stream, c.size(), c.endStream});
    }
    return out;
}

WireBytes joined(const std::vector<OutboundFlow::Chunk>& chunks) {
    WireBytes out;
    for (const auto& c : chunks) {
        for (auto run : c.payload) {
            out.insert(out.end(), run.begin(), run.end());
        }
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
    EXPECT_EQ(joined(chunks), message);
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
        EXPECT_EQ(chunks.front().size(), c.frame) << c.advertised;
        EXPECT_EQ(chunks.size(), (size + c.frame - 1) / c.frame) << c.advertised;
    }
}

// A message sent as a few head bytes and a shared body leaves in the frames the same bytes in one
// block would, whether a frame or a window ends inside the head, at its end or inside the body, and
// every byte of the body goes out from the caller's own buffer.
TEST(OutboundFlow, AHeadAndASharedBodyGoOutAsOneBlockWould) {
    struct Case {
        const char* name;
        std::size_t head, body;
        std::uint32_t window, step;
    } cases[] = {
        {"frames cross from head into body", 6, 40000, 65535, 65535},
        {"the window ends inside the head", 6, 40000, 3, 16384},
        {"the window ends with the head", 6, 20000, 6, 7000},
        {"small steps", 5, 300, 2, 7},
        {"a body alone", 0, 17000, 65535, 65535},
        {"a head alone", 9, 0, 4, 4},
    };
    for (const auto& c : cases) {
        auto whole = counting(c.head + c.body);
        auto body = std::make_shared<const WireBytes>(whole.begin() + static_cast<long>(c.head), whole.end());
        auto run = [&](const std::function<std::vector<OutboundFlow::Chunk>(OutboundFlow&)>& send) {
            OutboundFlow flow;
            flow.windowUpdate(0, 1u << 30);
            flow.initialWindow(c.window);
            flow.registerStream(1);
            auto chunks = send(flow);
            while (flow.queuedBytes(1) > 0) {
                auto more = flow.windowUpdate(1, c.step);
                chunks.insert(chunks.end(), more.begin(), more.end());
            }
            return chunks;
        };
        auto oneBlock = run([&](OutboundFlow& flow) { return flow.send(whole, 1, true); });
        auto shared = run([&](OutboundFlow& flow) {
            OutboundMessage message{WireBytes(whole.begin(), whole.begin() + static_cast<long>(c.head)),
                                    std::span(*body), body};
            return flow.sendShared(std::make_shared<const OutboundMessage>(std::move(message)), 1, true);
        });
        EXPECT_EQ(shapes(shared), shapes(oneBlock)) << c.name;
        EXPECT_EQ(joined(shared), whole) << c.name;
        for (const auto& chunk : shared) {
            for (auto part : chunk.payload) {
                auto inBody =
                    part.data() >= body->data() && part.data() + part.size() <= body->data() + body->size();
                auto inHead =
                    part.data() >= chunk.source->head.data() &&
                    part.data() + part.size() <= chunk.source->head.data() + chunk.source->head.size();
                EXPECT_TRUE(part.empty() || inBody || inHead) << c.name;
            }
        }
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
