#include "Devices/iPhone/Bridge/IPhoneBridgeWire.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

namespace W = IPhoneBridgeWire;
using Bytes = AgentWire::Bytes;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(IPhoneInputWire, ScopedFramesCarryTheGenerationAndTheWholeMessage) {
    const Bytes home = *W::button(HardwareButton::home);
    const Bytes expectedHome = {0x0B, 0x14, 0x00, 1,    0, 0, 0, 0, 0, 0, 0, 0x03,
                                0x09, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(W::scoped(home, 1), expectedHome);

    const Bytes centre = AgentWire::touch(AgentWire::TouchAction::down, 0, 0.5, 0.5);
    EXPECT_EQ(centre, (Bytes{0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0xFF, 0xFF}));
    const Bytes frame = *W::scoped(centre, 7);
    EXPECT_EQ(frame[1], 0x13);
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame.size(), 22u);

    EXPECT_EQ(W::cancelAll(), (Bytes{0x01, 0x08, 0x00, 0x03, 0x00, 0, 0, 0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(W::keyboardUsage(4), (Bytes{0x03, 0x09, 0x00, 0x00, 4, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(IPhoneInputWire, MalformedMessagesAreNeverWrapped) {
    auto message = [](std::size_t body, std::uint16_t field) {
        Bytes m{0x04};
        AgentWire::putU16(m, field);
        m.resize(3 + body, 'a');
        return m;
    };
    EXPECT_TRUE(W::scoped(message(8192, 8192), 1));
    EXPECT_EQ(W::scoped(message(8192, 8192), 1)->size(), 8206u);
    EXPECT_TRUE(W::scoped(message(0, 0), 1));
    EXPECT_FALSE(W::scoped(message(8193, 8193), 1)); // 8196 bytes
    EXPECT_FALSE(W::scoped(message(4, 5), 1));
    EXPECT_FALSE(W::scoped(Bytes{0x04, 0x00}, 1));
}

TEST(IPhoneInputWire, ButtonsWithoutAnIPhoneCounterpartSendNothing) {
    const std::pair<HardwareButton, std::optional<std::uint32_t>> table[] = {
        {HardwareButton::home, 0x40},       {HardwareButton::lock, 0x30},
        {HardwareButton::volumeUp, 0xE9},   {HardwareButton::volumeDown, 0xEA},
        {HardwareButton::sideButton, 0x95}, {HardwareButton::crownUp, {}},
        {HardwareButton::crownDown, {}},    {HardwareButton::back, {}},
        {HardwareButton::recents, {}},
    };
    for (const auto& [which, code] : table) {
        auto message = W::button(which);
        ASSERT_EQ(message.has_value(), code.has_value()) << static_cast<int>(which);
        if (code) {
            auto key = W::parseKey(*message);
            ASSERT_TRUE(key);
            EXPECT_EQ(key->code, *code);
            EXPECT_EQ(key->meta, 0u);
        }
    }
}

TEST(IPhoneInputWire, TheBridgeReadsBackWhatTheAppWrites) {
    Bytes stream = *W::scoped(AgentWire::touch(AgentWire::TouchAction::move, 2, 0.25, 1.5), 9);
    const Bytes key = *W::scoped(*W::button(HardwareButton::lock), 10);
    stream.insert(stream.end(), key.begin(), key.end());
    stream.insert(stream.end(), AgentWire::shutdown().begin(), AgentWire::shutdown().end());

    W::InputReader reader;
    std::vector<W::Input> inputs;
    for (std::uint8_t byte : stream) { // one byte at a time: the pipe may cut anywhere
        for (auto& input : reader.feed(std::span(&byte, 1))) {
            inputs.push_back(std::move(input));
        }
    }
    ASSERT_EQ(inputs.size(), 3u);
    const auto& touch = std::get<W::ScopedInput>(inputs[0]);
    EXPECT_EQ(touch.generation, 9u);
    auto parsed = W::parseTouch(touch.message);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->action, AgentWire::TouchAction::move);
    EXPECT_EQ(parsed->pointer, 2);
    EXPECT_EQ(parsed->x, 16384);
    EXPECT_EQ(parsed->y, 65535);
    EXPECT_EQ(std::get<W::ScopedInput>(inputs[1]).generation, 10u);
    EXPECT_TRUE(std::holds_alternative<W::ShutdownInput>(inputs[2]));

    W::InputReader broken;
    broken.feed(Bytes{0x0B, 0x0B, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x05, 0x00});
    EXPECT_TRUE(broken.failed());
}

TEST(IPhoneRouteHeader, WritesTheLineThenTheRecordAndReadsItBack) {
    W::RouteHeader route{"192.168.1.20", 49152, "Phone", {1, 2, 3}};
    Bytes expected = bytesOf("direct 192.168.1.20 49152 Phone 3\n");
    expected.insert(expected.end(), {1, 2, 3});
    ASSERT_EQ(W::routeHeader(route), expected);
    EXPECT_EQ(W::routeHeader({"fe80::1%en0", 1, "Phone", {}}), bytesOf("direct fe80::1%en0 1 Phone 0\n"));

    Bytes stream = expected;
    stream.push_back(0x0A); // the shutdown that follows is not the header's
    W::RouteHeaderReader reader;
    std::size_t used = 0;
    for (std::size_t i = 0; i < stream.size() && reader.state() == W::RouteHeaderReader::State::incomplete;
         ++i) {
        used += reader.feed(std::span(stream).subspan(i, 1));
    }
    EXPECT_EQ(reader.state(), W::RouteHeaderReader::State::done);
    EXPECT_EQ(used, expected.size());
    EXPECT_EQ(reader.route(), route);
}

TEST(IPhoneRouteHeader, UnfitFieldsAreRefusedBothWays) {
    for (const std::string& bad : {std::string(), std::string("two words"), std::string("line\nfeed"),
                                   std::string(256, 'a'), std::string("\xC3\x28")}) {
        EXPECT_FALSE(W::routeHeader({bad, 1, "Phone", {}})) << bad;
        EXPECT_FALSE(W::routeHeader({"10.0.0.7", 1, bad, {}})) << bad;
    }
    EXPECT_FALSE(W::routeHeader({"10.0.0.7", 1, "Phone", Bytes(W::maxRouteRecord + 1)}));
    EXPECT_TRUE(W::routeHeader({"10.0.0.7", 1, "Téléphone", {}}));

    for (std::string_view line :
         {"direct a 1 b\n", "direct a  1 b 0\n", "routed a 1 b 0\n", "direct a 65536 b 0\n",
          "direct a 1 b 01\n", "direct a 1 b 2000000\n", "direct a 1 b 0 \n"}) {
        W::RouteHeaderReader reader;
        reader.feed(bytesOf(line));
        EXPECT_EQ(reader.state(), W::RouteHeaderReader::State::invalid) << line;
        EXPECT_FALSE(reader.error().empty());
    }
    W::RouteHeaderReader endless;
    endless.feed(Bytes(4096, 'a'));
    EXPECT_EQ(endless.state(), W::RouteHeaderReader::State::invalid);
}

Bytes frameOfSize(std::uint8_t kind, std::uint32_t length) {
    Bytes out{kind};
    AgentWire::putU32(out, length);
    return out;
}

TEST(IPhoneBridgeFrames, PayloadsUpTo32MiBAreReadAndLargerOnesEndTheStream) {
    W::FrameReader reader;
    Bytes stream = frameOfSize(2, W::maxPayload);
    stream.resize(stream.size() + W::maxPayload, 0x11);
    auto frames = reader.feed(stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload.size(), W::maxPayload);
    EXPECT_FALSE(reader.failed());

    auto more = reader.feed(frameOfSize(2, W::maxPayload + 1));
    EXPECT_TRUE(more.empty());
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(reader.feed(W::linkEvent(1, "usb")).empty());
}

TEST(IPhoneBridgeFrames, UnknownKindsAreSkippedAndCutsAreFound) {
    Bytes stream;
    const Bytes odd(300, 0x55);
    W::appendFrame(stream, 5, odd);
    W::appendFrame(stream, 2, {});
    const Bytes link = W::linkEvent(3, "network");
    stream.insert(stream.end(), link.begin(), link.end());
    stream.insert(stream.end(), {2, 9, 0, 0}); // a header cut short

    W::FrameReader reader;
    std::vector<W::Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += 7) {
        for (auto& frame :
             reader.feed(std::span(stream).subspan(at, std::min<std::size_t>(7, stream.size() - at)))) {
            frames.push_back(std::move(frame));
        }
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, 5);
    EXPECT_EQ(frames[0].payload, odd);
    EXPECT_TRUE(frames[1].payload.empty());
    EXPECT_EQ(W::FrameEvent::parse(frames[2].kind, frames[2].payload),
              (W::FrameEvent{W::FrameEvent::Kind::link, 3, "network"}));
    EXPECT_EQ(reader.pending(), 4u);
}

TEST(IPhoneBridgeFrames, EventsAreParsedStrictly) {
    auto payload = [](std::uint64_t generation, std::string_view rest) {
        Bytes out;
        AgentWire::putU64(out, generation);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    using K = W::FrameEvent::Kind;
    const std::tuple<std::uint8_t, Bytes, std::optional<W::FrameEvent>> table[] = {
        {3, payload(1, "usb"), W::FrameEvent{K::link, 1, "usb"}},
        {3, payload(2, "network"), W::FrameEvent{K::link, 2, "network"}},
        {3, payload(0, "usb"), std::nullopt},
        {3, payload(1, "USB"), std::nullopt},
        {3, payload(1, std::string_view("usb\0", 4)), std::nullopt},
        {3, payload(1, ""), std::nullopt},
        {3, Bytes{1, 0, 0}, std::nullopt},
        {4, payload(5, ""), W::FrameEvent{K::reconnecting, 5, ""}},
        {4, payload(5, "x"), std::nullopt},
        {4, payload(0, ""), std::nullopt},
        {2, payload(5, "usb"), std::nullopt},
    };
    for (const auto& [kind, bytes, expected] : table) {
        EXPECT_EQ(W::FrameEvent::parse(kind, bytes), expected) << int(kind) << " " << bytes.size();
    }
}

TEST(IPhoneBridgeFrames, OnlyRisingGenerationsAreAccepted) {
    using K = W::FrameEvent::Kind;
    W::EventGate gate;
    EXPECT_TRUE(gate.accept({K::link, 2, "usb"}));
    EXPECT_FALSE(gate.accept({K::link, 2, "usb"}));
    EXPECT_FALSE(gate.accept({K::reconnecting, 1, ""}));
    EXPECT_TRUE(gate.accept({K::reconnecting, 3, ""}));
    EXPECT_TRUE(gate.accept({K::link, 4, "network"}));
    EXPECT_EQ(gate.generation(), 4u);
}

} // namespace
} // namespace obrisk
