#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/ProtoWire.h"
#include "TestBytes.h"

#include "emulator_controller.pb.h"

#include <gtest/gtest.h>

#include <cstring>

namespace obrisk {
namespace {

using test::bytes;
using test::hex;
namespace control = android::emulation::control;

std::vector<ProtoReader::Field> readAll(const WireBytes& message) {
    std::vector<ProtoReader::Field> fields;
    ProtoReader reader(message);
    while (auto field = reader.next()) {
        fields.push_back(*field);
    }
    return fields;
}

TEST(ProtoReader, ReadsTheWireTypes) {
    auto varint = readAll(bytes({0x08, 0x96, 0x01}));
    ASSERT_EQ(varint.size(), 1u);
    EXPECT_EQ(varint[0].field, 1);
    EXPECT_TRUE(varint[0].value.isVarint());
    EXPECT_EQ(varint[0].value.number, 150u);

    auto skipped = readAll(bytes({0x1D, 0x00, 0x00, 0x80, 0x3F, 0x10, 0x05}));
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].field, 2);
    EXPECT_EQ(skipped[0].value.number, 5u);

    auto fixed = readAll(bytes({0x11, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_TRUE(fixed[0].value.isFixed64());
    EXPECT_EQ(fixed[0].value.number, 0x0807060504030201ull);

    auto message = bytes({0x0A, 0x02, 0x68, 0x69});
    auto text = readAll(message);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(WireBytes(text[0].value.bytes.begin(), text[0].value.bytes.end()), bytes({0x68, 0x69}));
}

TEST(ProtoReader, StopsAtUnreadableBytes) {
    struct Case {
        const char* name;
        WireBytes message;
        std::size_t fields;
    } cases[] = {
        {"length past the end", bytes({0x12, 0x05, 0x41, 0x42}), 0},
        {"group", bytes({0x0B, 0x00}), 0},
        {"wire type 7 after a good field", bytes({0x08, 0x01, 0x0F}), 1},
        {"short fixed64", bytes({0x09, 1, 2, 3}), 0},
        {"short fixed32", bytes({0x0D, 1, 2}), 0},
        {"eleven-byte varint",
         bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x01}), 0},
        {"field number above 2^31-1", bytes({0x80, 0x80, 0x80, 0x80, 0x40, 0x00}), 0},
        {"truncated varint", bytes({0x08, 0x80}), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readAll(c.message).size(), c.fields) << c.name;
    }

    auto widest = readAll(bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
    ASSERT_EQ(widest.size(), 1u);
    EXPECT_EQ(widest[0].value.number, ~0ull);
    auto fieldZero = readAll(bytes({0x00, 0x07}));
    ASSERT_EQ(fieldZero.size(), 1u);
    EXPECT_EQ(fieldZero[0].field, 0);
}

TEST(ProtoWriter, WritesKeysAndLengths) {
    ProtoWriter empty;
    empty.string(1, "");
    EXPECT_TRUE(empty.data().empty());
    ProtoWriter hi;
    hi.string(1, "hi");
    EXPECT_EQ(hex(hi.data()), "0A 02 68 69");
    ProtoWriter blank;
    blank.bytes(6, {});
    EXPECT_EQ(hex(blank.data()), "32 00");
    WireBytes varint;
    ProtoWriter::appendVarint(varint, 300);
    EXPECT_EQ(hex(varint), "AC 02");
}

TEST(EmulatorMessages, RequestBuildersMatchTheWireVectors) {
    EXPECT_EQ(hex(EmulatorMessages::imageRequest(0, 0)), "08 01");
    EXPECT_EQ(hex(EmulatorMessages::imageRequest(1080, 0)), "08 01 18 B8 08");
    std::string name = "/obrisk-0123abcd";
    ASSERT_EQ(name.size(), 8u + 8u);
    EXPECT_EQ(EmulatorMessages::imageRequest(720, 720, name),
              test::concat({bytes({0x08, 0x01, 0x18, 0xD0, 0x05, 0x20, 0xD0, 0x05, 0x32, 0x14, 0x08, 0x01,
                                   0x12, 0x10}),
                            test::bytesOf(name)}));
    EXPECT_EQ(hex(EmulatorMessages::touches({{0, 10, 20, 0}})), "12 08 0A 06 08 0A 10 14 28 08");
    EXPECT_EQ(hex(EmulatorMessages::touches({{0, -1, 0, 0}})),
              "12 0F 0A 0D 08 FF FF FF FF FF FF FF FF FF 01 28 08");
    EXPECT_EQ(hex(EmulatorMessages::touches({})), "12 00");
    EXPECT_EQ(hex(EmulatorMessages::touch(10, 20, 0)), "12 08 0A 06 08 0A 10 14 28 08");
    EXPECT_EQ(hex(EmulatorMessages::gps(0.0, 0.0)), "38 0C");
    EXPECT_TRUE(EmulatorMessages::clipboard("").empty());
}

// The builders are read back by protobuf's own parser from the stand-in's schema.
TEST(EmulatorMessages, BuildersParseWithGeneratedCode) {
    control::InputEvent event;
    auto touches = EmulatorMessages::touches({{1, 10, 20, 5}, {2, -3, 40, 0}});
    ASSERT_TRUE(event.ParseFromArray(touches.data(), static_cast<int>(touches.size())));
    ASSERT_EQ(event.touch_event().touches_size(), 2);
    EXPECT_EQ(event.touch_event().touches(0).identifier(), 1);
    EXPECT_EQ(event.touch_event().touches(0).pressure(), 5);
    EXPECT_EQ(event.touch_event().touches(1).x(), -3);
    EXPECT_EQ(event.touch_event().touches(1).touch_major(), 8);

    control::GpsState gps;
    auto location = EmulatorMessages::gps(52.5, -13.25);
    ASSERT_TRUE(gps.ParseFromArray(location.data(), static_cast<int>(location.size())));
    EXPECT_EQ(gps.latitude(), 52.5);
    EXPECT_EQ(gps.longitude(), -13.25);
    EXPECT_EQ(gps.satellites(), 12);

    control::ClipData clip;
    auto text = EmulatorMessages::clipboard("it's $(rm -rf /)\n");
    ASSERT_TRUE(clip.ParseFromArray(text.data(), static_cast<int>(text.size())));
    EXPECT_EQ(clip.text(), "it's $(rm -rf /)\n");
}

// A position on the equator or the prime meridian leaves its zero out of the message.
TEST(EmulatorMessages, LocationReadsLeftOutZerosAsZero) {
    auto encode = [](double latitude, double longitude) {
        control::GpsState gps;
        gps.set_latitude(latitude);
        gps.set_longitude(longitude);
        gps.set_satellites(12);
        std::string bytes = gps.SerializeAsString();
        return WireBytes(bytes.begin(), bytes.end());
    };
    struct Case {
        const char* what;
        WireBytes message;
        std::optional<std::pair<double, double>> expected;
    };
    WireBytes cutShort = encode(52.5, -13.25);
    cutShort.pop_back();
    const Case cases[] = {
        {"both given", encode(52.5, -13.25), std::pair{52.5, -13.25}},
        {"equator", encode(0.0, 11.575), std::pair{0.0, 11.575}},
        {"prime meridian", encode(51.48, 0.0), std::pair{51.48, 0.0}},
        {"null island", encode(0.0, 0.0), std::pair{0.0, 0.0}},
        {"empty message", {}, std::pair{0.0, 0.0}},
        {"cut short", cutShort, std::nullopt},
        {"not a message", bytes({0x0F}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EmulatorMessages::coordinates(c.message), c.expected);
    }
}

template <typename Message>
WireBytes serialized(const Message& message) {
    std::string out = message.SerializeAsString();
    return WireBytes(out.begin(), out.end());
}

TEST(EmulatorMessages, ReadersTakeTheFieldsTheyNeed) {
    control::Image image;
    image.mutable_format()->set_width(1080);
    image.mutable_format()->set_height(2400);
    image.mutable_format()->mutable_rotation()->set_rotation(5);
    image.set_seq(42);
    image.set_image("RGBA");
    auto bytesOfImage = serialized(image);
    EXPECT_EQ(EmulatorMessages::frame(bytesOfImage), (EmulatorMessages::Frame{1080, 2400, 1, 42}));
    auto pixels = EmulatorMessages::pixels(bytesOfImage);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(WireBytes(pixels->begin(), pixels->end()), test::bytesOf("RGBA"));

    control::Image onlySequence;
    onlySequence.set_seq(3);
    EXPECT_FALSE(EmulatorMessages::frame(serialized(onlySequence)));
    EXPECT_FALSE(EmulatorMessages::pixels(serialized(onlySequence)));

    control::EmulatorStatus status;
    status.set_booted(true);
    auto add = [&](const char* key, const char* value) {
        auto* entry = status.mutable_hardware_config()->add_entry();
        entry->set_key(key);
        entry->set_value(value);
    };
    add("hw.lcd.width", "720");
    add("hw.lcd.height", "1280");
    add("hw.lcd.width", "1080");
    EXPECT_EQ(EmulatorMessages::status(serialized(status)), (EmulatorMessages::Status{true, 1080, 1280}));
    add("hw.lcd.width", "1080 ");
    EXPECT_EQ(EmulatorMessages::status(serialized(status)).panelWidth, 0);
    EXPECT_EQ(EmulatorMessages::status({}), (EmulatorMessages::Status{false, 0, 0}));
    EXPECT_EQ(EmulatorMessages::status(bytes({0x18, 0x01, 0x2A, 0x7F})),
              (EmulatorMessages::Status{true, 0, 0}));

    control::GpsState gps;
    gps.set_latitude(48.1);
    gps.set_longitude(11.6);
    EXPECT_EQ(EmulatorMessages::coordinates(serialized(gps)), (std::pair{48.1, 11.6}));
    gps.set_latitude(0.0); // left out of the message: the equator
    EXPECT_EQ(EmulatorMessages::coordinates(serialized(gps)), (std::pair{0.0, 11.6}));
}

} // namespace
} // namespace obrisk
