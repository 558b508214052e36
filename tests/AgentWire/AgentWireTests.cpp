/*
 * Pins the AgentWire protocol byte for byte: the control frames built for the agent, and the hello
 * and packet header parsed from bytes. Frame builders are compared with literal byte lists, so a
 * changed field order, width or type number fails here. Parsers are fed the output of the matching
 * append functions, intact or with chosen bytes damaged, and must report the exact failure. Where
 * an input has two faults, the test also fixes which one is reported.
 */
#include "AgentWire/AgentWire.h"

#include <gtest/gtest.h>

#include <optional>

using namespace obrisk;
namespace W = obrisk::AgentWire;

namespace {

W::Bytes helloBytes() {
    W::Bytes b;
    W::appendHello(b, W::Hello{W::Codec::h264, 1080, 2400, 90, 60});
    return b;
}

// The 77 and 5 come back in the expected header of the round trip below, so change them together.
W::Bytes headerBytes(std::uint64_t pts, std::uint32_t size) {
    W::Bytes b;
    W::appendPacketHeader(b, W::PacketHeader{pts, 77, size, 5, W::flagKeyFrame});
    return b;
}

// An input that parses cleanly yields an empty optional, which equals no Failure, so a missing
// rejection fails the comparison. Other exception types pass through to the test.
std::optional<W::Failure> failureOf(auto&& parse) {
    try {
        parse();
    } catch (const W::Failure& f) {
        return f;
    }
    return std::nullopt;
}

} // namespace

TEST(AgentWire, FramesCarryTypeLittleEndianLengthAndBody) {
    // The length counts the body without the three leading bytes: one action byte plus two
    // four-byte values makes 9.
    EXPECT_EQ(W::key(W::KeyAction::down, 0x01020304, 0x0A0B0C0D),
              (W::Bytes{3, 9, 0, 0, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(W::ping(0x0102030405060708ull), (W::Bytes{8, 8, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
    // 250000 is 0x0003D090, sent low byte first.
    EXPECT_EQ(W::bitrate(250000), (W::Bytes{11, 4, 0, 0x90, 0xD0, 0x03, 0x00}));
    EXPECT_EQ(W::maxSize(1920), (W::Bytes{6, 4, 0, 0x80, 0x07, 0, 0}));
    EXPECT_EQ(W::requestKeyframe(), (W::Bytes{7, 0, 0}));
    EXPECT_EQ(W::shutdown(), (W::Bytes{10, 0, 0}));
    // Both coordinates are zero here; the closing 0xFFFF comes from none of the arguments.
    EXPECT_EQ(W::touch(W::TouchAction::cancel, 0, 0, 0), (W::Bytes{1, 8, 0, 3, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
    // The first 0xFFFF is the coordinate 1.0, the second is -1 as a signed 16-bit value.
    EXPECT_EQ(W::scroll(1, 0, -1, 2), (W::Bytes{2, 8, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 2, 0}));
}

TEST(AgentWire, CoordinatesClampAndRoundHalvesAway) {
    struct Case {
        double f;
        std::uint16_t wire;
    };
    // 0.5 * 65535 is 32767.5, which must become 32768; truncation would give 32767.
    for (auto c : {Case{1.0, 65535}, Case{-0.2, 0}, Case{0.5, 32768}, Case{0.0, 0}, Case{1.5, 65535}}) {
        EXPECT_EQ(W::scaleCoordinate(c.f), c.wire) << c.f;
    }
    const auto frame = W::touch(W::TouchAction::move, 1, 0.5, 1.0);
    EXPECT_EQ(W::getU16(&frame[5]), 32768);
    EXPECT_EQ(W::getU16(&frame[7]), 65535);
}

TEST(AgentWire, TextIsCutAtWholeCharactersWithinOneFrame) {
    const auto ascii = W::text(std::string(5000, 'a'));
    EXPECT_EQ(W::getU16(&ascii[1]), 4096);
    EXPECT_EQ(ascii.size(), 3u + 4096);

    // 4095 ASCII bytes then a 2-byte character: the character would end past 4096, so it is left out.
    const auto cut = W::text(std::string(4095, 'a') + "\xC3\xA9" + "b");
    EXPECT_EQ(W::getU16(&cut[1]), 4095);

    EXPECT_EQ(W::text(""), (W::Bytes{4, 0, 0}));
    // A malformed byte never reaches the agent, which would end the session over it.
    const auto fixed = W::text("a\xFFz");
    EXPECT_TRUE(W::validUtf8(std::span(fixed).subspan(3)));
}

TEST(AgentWire, TextPiecesNeverSplitACharacter) {
    const auto pieces = W::textPieces(std::string(4097, 'x'));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 4096u);
    EXPECT_EQ(pieces[1].size(), 1u);
    EXPECT_TRUE(W::textPieces("").empty());

    // The four-byte character would end at 4098, so it moves whole to the second piece. Unlike
    // text(), nothing is dropped.
    const auto multi = W::textPieces(std::string(4094, 'x') + "\xF0\x9F\x98\x80" + "y");
    ASSERT_EQ(multi.size(), 2u);
    EXPECT_EQ(multi[0].size(), 4094u);
    EXPECT_EQ(multi[1], "\xF0\x9F\x98\x80y");
}

TEST(AgentWire, HelloRoundTripsAndFailuresComeInOrder) {
    EXPECT_EQ(W::parseHello(helloBytes()), (W::Hello{W::Codec::h264, 1080, 2400, 90, 60}));

    auto withByte = [](std::size_t at, std::uint8_t v) {
        auto b = helloBytes();
        b[at] = v;
        return b;
    };
    using C = W::Failure::Case;
    struct Case {
        W::Bytes bytes;
        W::Failure expected;
    };
    const Case cases[] = {
        {withByte(4, 3), W::Failure(C::badVersion, 3)},
        {withByte(6, 0), W::Failure(C::badCodec, 0)},
        {[] {
             auto b = helloBytes();
             b.pop_back();
             return b;
         }(),
         W::Failure(C::truncated)},
        {[&] {
             // Magic and version are both wrong here, and the magic must be the one reported.
             auto b = withByte(0, 'X');
             b[4] = 9;
             return b;
         }(),
         W::Failure(C::badMagic)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { W::parseHello(c.bytes); }), c.expected);
    }
    EXPECT_EQ(W::parseHello(withByte(6, 2)).codec, W::Codec::hevc);
}

TEST(AgentWire, PacketHeaderChecksSizeBeforeTime) {
    // The largest permitted size is still accepted; one more is refused.
    EXPECT_EQ(W::parsePacketHeader(headerBytes(42, W::maxPacketSize)),
              (W::PacketHeader{42, 77, W::maxPacketSize, 5, W::flagKeyFrame}));
    using C = W::Failure::Case;
    EXPECT_EQ(failureOf([&] { W::parsePacketHeader(headerBytes(0, W::maxPacketSize + 1)); }),
              W::Failure(C::oversized, W::maxPacketSize + 1));
    // Size and time are both bad here, and the size wins.
    EXPECT_EQ(failureOf([&] { W::parsePacketHeader(headerBytes(1ull << 63, W::maxPacketSize + 1)); }),
              W::Failure(C::oversized, W::maxPacketSize + 1));
    EXPECT_EQ(failureOf([&] { W::parsePacketHeader(headerBytes(1ull << 63, 10)); }),
              W::Failure(C::badTimestamp));
    EXPECT_EQ(failureOf([&] { W::parsePacketHeader(W::Bytes(27, 0)); }), W::Failure(C::truncated));
}

TEST(AgentWire, Utf8Validation) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    // The rejected ones are an overlong "/", the surrogate U+D800, U+110000 just past the last
    // code point, a character cut short and a lone continuation byte.
    for (auto c : {Case{"plain", true}, Case{"\xC3\xA9", true}, Case{"\xF0\x9F\x98\x80", true},
                   Case{"\xC0\xAF", false}, Case{"\xED\xA0\x80", false}, Case{"\xF4\x90\x80\x80", false},
                   Case{"\xE2\x82", false}, Case{"\x80", false}}) {
        std::string_view s(c.bytes);
        EXPECT_EQ(W::validUtf8({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}), c.valid)
            << c.bytes;
    }
}
