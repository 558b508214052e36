#include "EmulatorGRPC/HelperFrames.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::bytes;
using test::hex;

WireBytes reply(std::uint32_t id, std::uint8_t status, const WireBytes& body) {
    WireBytes out;
    auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    }
    out.push_back(status);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(HelperFrames, RequestIsLengthFramed) {
    EXPECT_EQ(hex(HelperFrames::request(7, 32, WireBytes{})), "00 00 00 00 07 00 00 00 20");
    // Typed text is carried as counted bytes: quotes, $( and newlines need no escaping.
    std::string text = "a'b\n$(x)";
    auto frame = HelperFrames::request(HelperFrames::postedID, 4, text);
    EXPECT_EQ(hex(WireBytes(frame.begin(), frame.begin() + 9)), "08 00 00 00 FF FF FF FF 04");
    EXPECT_EQ(WireBytes(frame.begin() + 9, frame.end()), test::bytesOf(text));
}

TEST(HelperFrames, ReadyLineSkipsWhatCameBefore) {
    auto partial = test::bytesOf("noise\nobrisk-helper rea");
    auto buffer = partial;
    EXPECT_FALSE(HelperFrames::takeReady(buffer));
    EXPECT_EQ(buffer, partial);

    buffer = test::concat({test::bytesOf("WARNING: linker\nobrisk-helper ready 1\n"), reply(0, 5, {})});
    EXPECT_EQ(HelperFrames::takeReady(buffer), true);
    auto replies = HelperFrames::take(buffer);
    ASSERT_TRUE(replies);
    EXPECT_EQ(*replies, (std::vector<HelperFrames::Reply>{{0, 5, {}}}));
}

TEST(HelperFrames, TakeKeepsPartialFrame) {
    auto second = reply(9, 1, test::bytesOf("failed"));
    auto buffer = test::concat({reply(3, 0, bytes({1, 2})), WireBytes(second.begin(), second.begin() + 11)});
    auto replies = HelperFrames::take(buffer);
    ASSERT_TRUE(replies);
    EXPECT_EQ(*replies, (std::vector<HelperFrames::Reply>{{3, 0, bytes({1, 2})}}));
    EXPECT_EQ(buffer, WireBytes(second.begin(), second.begin() + 11));
    buffer.insert(buffer.end(), second.begin() + 11, second.end());
    replies = HelperFrames::take(buffer);
    ASSERT_TRUE(replies);
    EXPECT_EQ(*replies, (std::vector<HelperFrames::Reply>{{9, 1, test::bytesOf("failed")}}));
    EXPECT_TRUE(buffer.empty());
}

TEST(HelperFrames, TakeBoundsTheReplyLength) {
    // 64 MiB exactly is accepted (and waits for its body); one byte more is a protocol error.
    auto accepted = bytes({0x00, 0x00, 0x00, 0x04, 1, 0, 0, 0, 0});
    auto buffer = accepted;
    auto replies = HelperFrames::take(buffer);
    ASSERT_TRUE(replies);
    EXPECT_TRUE(replies->empty());
    EXPECT_EQ(buffer, accepted);

    auto refused = test::concat({reply(1, 0, {}), bytes({0x01, 0x00, 0x00, 0x04, 2, 0, 0, 0, 0})});
    buffer = refused;
    EXPECT_FALSE(HelperFrames::take(buffer));
    EXPECT_EQ(buffer, refused);
}

TEST(HelperFrames, DisplayReport) {
    EXPECT_EQ(HelperFrames::display(bytes({0x38, 4, 0, 0, 0x60, 9, 0, 0, 90, 0, 0, 0})),
              (HelperFrames::Display{1080, 2400, 90}));
    EXPECT_EQ(HelperFrames::display(bytes({0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}))->width, 2147483648);
    EXPECT_FALSE(HelperFrames::display(WireBytes(11)));
    EXPECT_FALSE(HelperFrames::display(WireBytes(13)));
}

WireBytes appRecord(const std::string& id, const std::string& label, const std::string& version,
                    bool system) {
    WireBytes out;
    for (const auto* text : {&id, &label, &version}) {
        out.push_back(static_cast<std::uint8_t>(text->size() >> 8));
        out.push_back(static_cast<std::uint8_t>(text->size()));
        out.insert(out.end(), text->begin(), text->end());
    }
    out.push_back(system ? 1 : 0);
    return out;
}

TEST(HelperFrames, AppList) {
    using Apps = std::vector<HelperFrames::App>;
    EXPECT_EQ(HelperFrames::apps(bytes({0, 0, 0, 0})), Apps{});
    auto maps = appRecord("com.example.maps", "Maps", "1.2", false);
    auto settings = appRecord("com.android.settings", "", "", true);
    EXPECT_EQ(HelperFrames::apps(test::concat({bytes({0, 0, 0, 2}), maps, settings})),
              (Apps{{"com.example.maps", "Maps", "1.2", false},
                    {"com.android.settings", std::nullopt, std::nullopt, true}}));
    EXPECT_EQ(HelperFrames::apps(test::concat({bytes({0, 0, 0, 1}), maps, bytes({9, 9})}))->size(), 1u);
    EXPECT_FALSE(HelperFrames::apps(test::concat({bytes({0, 0, 0, 2}), maps})));
    EXPECT_FALSE(
        HelperFrames::apps(test::concat({bytes({0, 0, 0, 1}), WireBytes(maps.begin(), maps.end() - 1)})));
    EXPECT_FALSE(HelperFrames::apps(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0})));
    EXPECT_FALSE(HelperFrames::apps(bytes({0, 0})));
    auto broken = HelperFrames::apps(test::concat({bytes({0, 0, 0, 1}), appRecord("a", "\xFF", "", false)}));
    ASSERT_TRUE(broken);
    EXPECT_EQ((*broken)[0].name, "\xEF\xBF\xBD");
}

} // namespace
} // namespace obrisk
