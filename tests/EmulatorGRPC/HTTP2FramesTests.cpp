#include "EmulatorGRPC/HTTP2Frames.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace obrisk {
namespace {

using test::bytes;
using test::hex;

TEST(HTTP2Frames, PrefaceIsTheClientConnectionPreface) {
    EXPECT_EQ(HTTP2::preface(), test::bytesOf("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
    EXPECT_EQ(HTTP2::preface().size(), 24u);
}

TEST(HTTP2Frames, EncodeWritesHeaderAndClearsReservedBit) {
    EXPECT_EQ(hex(HTTP2::encode(HTTP2::Kind::settings, HTTP2::flagAck, 0)), "00 00 00 04 01 00 00 00 00");
    EXPECT_EQ(hex(HTTP2::encode(HTTP2::Kind::windowUpdate, 0, 0x8000'0003u, bytes({0x3F, 0xFF, 0x00, 0x01}))),
              "00 00 04 08 00 00 00 00 03 3F FF 00 01");
}

TEST(HTTP2Frames, TakeFramesKeepsIncompleteTail) {
    WireBytes eight = bytes({0, 0, 1, 0, 0, 0, 0, 0});
    auto buffer = eight;
    auto frames = HTTP2::takeFrames(buffer);
    ASSERT_TRUE(frames);
    EXPECT_TRUE(frames->empty());
    EXPECT_EQ(buffer, eight);

    // One whole DATA frame on stream 3 (reserved bit set on the wire) and 5 bytes of the next.
    buffer = bytes({0, 0, 2, 0, 1, 0x80, 0, 0, 3, 0xAA, 0xBB, 0, 0, 4, 8, 0});
    frames = HTTP2::takeFrames(buffer);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0], (HTTP2Frame{0, 1, 3, bytes({0xAA, 0xBB})}));
    EXPECT_EQ(buffer, bytes({0, 0, 4, 8, 0}));
}

TEST(HTTP2Frames, TakeFramesRefusesOversizedFrameBeforeItsPayload) {
    WireBytes accepted = bytes({0x40, 0x00, 0x00, 0, 0, 0, 0, 0, 1});
    auto buffer = accepted;
    auto frames = HTTP2::takeFrames(buffer);
    ASSERT_TRUE(frames);
    EXPECT_TRUE(frames->empty());
    buffer = bytes({0x40, 0x00, 0x01, 0, 0, 0, 0, 0, 1});
    EXPECT_FALSE(HTTP2::takeFrames(buffer));
}

TEST(HTTP2Frames, DataPayloadRemovesPadding) {
    auto padded = [](WireBytes payload) { return HTTP2Frame{0, HTTP2::flagPadded, 1, std::move(payload)}; };
    EXPECT_EQ(HTTP2::dataPayload(padded(bytes({3, 0x41, 0x42, 0, 0, 0}))), bytes({0x41, 0x42}));
    EXPECT_EQ(HTTP2::dataPayload(padded(bytes({5, 0x41, 0x42, 0, 0, 0}))), WireBytes{});
    EXPECT_FALSE(HTTP2::dataPayload(padded(bytes({6, 0x41, 0x42, 0, 0, 0}))));
    EXPECT_FALSE(HTTP2::dataPayload(padded({})));
    EXPECT_EQ(HTTP2::dataPayload(HTTP2Frame{0, 0, 1, bytes({6, 1})}), bytes({6, 1}));
}

TEST(HTTP2Frames, SettingsAndWindowUpdatePayloads) {
    EXPECT_EQ(
        HTTP2::initialWindow(bytes({0, 4, 0, 0, 0x03, 0xE8, 0, 5, 0, 0, 0x40, 0, 0, 4, 0, 0, 0x07, 0xD0})),
        2000u);
    EXPECT_FALSE(HTTP2::initialWindow(bytes({0, 4, 0, 0, 1})));
    EXPECT_FALSE(HTTP2::initialWindow(bytes({0, 3, 0, 0, 0, 100})));
    EXPECT_EQ(HTTP2::windowIncrement(bytes({0x80, 0, 0, 5})), 5u);
    EXPECT_EQ(HTTP2::windowIncrement(bytes({0, 0, 0, 0})), 0u);
    EXPECT_FALSE(HTTP2::windowIncrement(bytes({0, 0, 5})));
}

TEST(HTTP2Frames, LiteralHeadersUseHPACKLengthPrefixes) {
    EXPECT_TRUE(HTTP2::literalHeaders({}).empty());
    EXPECT_EQ(hex(HTTP2::literalHeaders({{"te", "trailers"}})), "00 02 74 65 08 74 72 61 69 6C 65 72 73");
    struct Case {
        std::size_t length;
        WireBytes prefix;
    } cases[] = {{126, bytes({0x7E})}, {127, bytes({0x7F, 0x00})}, {255, bytes({0x7F, 0x80, 0x01})}};
    for (const auto& c : cases) {
        auto block = HTTP2::literalHeaders({{"a", std::string(c.length, 'v')}});
        WireBytes prefix(block.begin() + 3, block.begin() + 3 + static_cast<long>(c.prefix.size()));
        EXPECT_EQ(prefix, c.prefix) << c.length;
        EXPECT_EQ(block.size(), 3 + c.prefix.size() + c.length);
    }
}

TEST(GRPCMessageBuffer, FramesAndReassemblesMessages) {
    EXPECT_EQ(hex(GRPCMessageBuffer::frame({})), "00 00 00 00 00");
    auto first = GRPCMessageBuffer::frame(bytes({1, 2, 3}));
    EXPECT_EQ(hex(first), "00 00 00 00 03 01 02 03");

    GRPCMessageBuffer trickle;
    for (std::size_t i = 0; i + 1 < first.size(); ++i) {
        auto got = trickle.append(std::span(&first[i], 1));
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->empty());
    }
    auto last = trickle.append(std::span(&first.back(), 1));
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (std::vector<ReceivedBytes>{{1, 2, 3}}));

    GRPCMessageBuffer both;
    auto two = test::concat({first, GRPCMessageBuffer::frame({}), bytes({0, 0, 0})});
    auto got = both.append(two);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<ReceivedBytes>{{1, 2, 3}, {}}));
    EXPECT_EQ(both.pendingSize(), 3u);
}

TEST(GRPCMessageBuffer, RefusesCompressedAndOversizedMessages) {
    EXPECT_FALSE(GRPCMessageBuffer().append(bytes({1, 0, 0, 0, 0})));
    // Exactly 16 MiB is announced without error while it is still incomplete; one more byte is refused.
    auto exact = GRPCMessageBuffer().append(bytes({0, 0x01, 0, 0, 0}));
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->empty());
    EXPECT_FALSE(GRPCMessageBuffer().append(bytes({0, 0x01, 0, 0, 1})));
}

// A peer announcing a large message costs only what it sends: the storage starts small and grows
// with the bytes that arrive, appended or received straight into the room, and the whole message
// still comes out exactly its announced size and content.
TEST(GRPCMessageBuffer, HoldsAMessageOnlyAsItsBytesArrive) {
    const std::size_t length = GRPCMessageBuffer::maxMessage;
    WireBytes message(length);
    for (std::size_t i = 0; i < length; ++i) {
        message[i] = static_cast<std::uint8_t>(i * 31 + i / 4099);
    }
    const auto framed = GRPCMessageBuffer::frame(message);
    GRPCMessageBuffer buffer;
    ASSERT_TRUE(buffer.append(std::span(framed).first(5)));
    EXPECT_EQ(buffer.heldSize(), GRPCMessageBuffer::firstRoom);

    std::size_t at = 5;
    ASSERT_TRUE(buffer.append(std::span(framed).subspan(at, 300'000)));
    at += 300'000;
    EXPECT_EQ(buffer.heldSize(), 300'000u);

    // The room asked for grows to four times what has arrived, not to the rest of the message.
    auto room = buffer.room(length);
    EXPECT_EQ(room.size(), 900'000u);
    std::memcpy(room.data(), framed.data() + at, room.size());
    EXPECT_FALSE(buffer.filled(room.size()));
    at += room.size();
    EXPECT_EQ(buffer.heldSize(), 1'200'000u);

    std::optional<ReceivedBytes> whole;
    while (!whole) {
        room = buffer.room(framed.size() - at);
        ASSERT_LE(buffer.heldSize(), GRPCMessageBuffer::growth * buffer.pendingSize());
        std::memcpy(room.data(), framed.data() + at, room.size());
        at += room.size();
        whole = buffer.filled(room.size());
    }
    EXPECT_EQ(at, framed.size());
    EXPECT_EQ(whole->size(), length);
    EXPECT_TRUE(*whole == message);
    EXPECT_EQ(buffer.heldSize(), 0u);
    EXPECT_TRUE(buffer.room(1).empty());
}

} // namespace
} // namespace obrisk
