// The page messages: what the app reads from a page (and what it drops), what it writes, and the
// limits that page values must keep before they reach a device.
#include "App/Web/WebMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace obrisk {
namespace {

TEST(WebInbound, ReadsKnownKeysAndDropsWhatItCannotUse) {
    auto subscribe = WebInbound::decode(R"({"type":"subscribe","device":"A1","extra":[1]})");
    ASSERT_TRUE(subscribe);
    EXPECT_EQ(subscribe->device, "A1");
    EXPECT_EQ(subscribe->codec, std::nullopt) << "absent codec; the viewer reads it as jpeg";
    auto press = WebInbound::decode(R"({"type":"press","key":"volumeUp","text":null})");
    ASSERT_TRUE(press);
    EXPECT_EQ(press->key, ControlKey::volumeUp);
    EXPECT_EQ(press->text, std::nullopt);
    auto pause = WebInbound::decode(R"({"type":"pause"})");
    ASSERT_TRUE(pause);
    EXPECT_EQ(pause->paused, std::nullopt);
    auto prompt =
        WebInbound::decode(R"({"type":"prompt","snapshot":3,"index":1.0,"x":0.5,"y":1,"request":"r"})");
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->snapshot, 3);
    EXPECT_EQ(prompt->index, 1);
    EXPECT_EQ(prompt->y, 1.0);

    const char* dropped[] = {
        R"({"type":"press","key":"power"})",
        R"({"type":"subscribe","codec":"vp9"})",
        R"({"type":"select","snapshot":"3","index":1})",
        R"({"device":"A1"})",
        R"(["type","ack"])",
        R"({"type":7})",
        R"({"type":"gesture","samples":[{"x":0.1,"y":0.2,"t":0},{"x":0.1,"y":0.2}]})",
        R"({"type":"pause","paused":"yes"})",
        R"({"type":"select","index":1.5})",
        "not json",
    };
    for (const char* text : dropped) {
        EXPECT_FALSE(WebInbound::decode(text)) << text;
    }
    // An unknown type decodes; the viewer ignores it.
    EXPECT_TRUE(WebInbound::decode(R"({"type":"dance"})"));
}

std::vector<WebInbound::Sample> samples(std::initializer_list<std::int64_t> times) {
    std::vector<WebInbound::Sample> out;
    for (auto t : times) {
        out.push_back({0.5, 0.5, std::nullopt, std::nullopt, t});
    }
    return out;
}

TEST(WebInput, GestureLimits) {
    std::vector<WebInbound::Sample> most(1200, WebInbound::Sample{0.5, 0.5, {}, {}, 0});
    EXPECT_TRUE(WebInput::gesture(most));
    most.push_back(most.back());
    EXPECT_FALSE(WebInput::gesture(most));
    EXPECT_FALSE(WebInput::gesture(std::nullopt));
    EXPECT_FALSE(WebInput::gesture(std::vector<WebInbound::Sample>{}));
    EXPECT_FALSE(WebInput::gesture(samples({0, 10, 10, 5})));
    EXPECT_TRUE(WebInput::gesture(samples({0, 10, 10, 30000})));
    EXPECT_FALSE(WebInput::gesture(samples({0, 30001})));
    EXPECT_FALSE(WebInput::gesture(samples({-1})));
    auto notFinite = samples({0});
    notFinite[0].x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(WebInput::gesture(notFinite));
}

TEST(WebInput, GestureClampsAndTakesASecondFingerOnlyWhole) {
    std::vector<WebInbound::Sample> input{{-0.2, 1.7, 0.3, std::nullopt, 0}, {0.5, 0.5, 1.2, -1.0, 20}};
    auto gesture = WebInput::gesture(input);
    ASSERT_TRUE(gesture);
    EXPECT_EQ(gesture->samples[0].point, (UnitPoint{0, 1}));
    EXPECT_EQ(gesture->samples[0].second, std::nullopt);
    EXPECT_EQ(gesture->samples[1].second, (UnitPoint{1, 0}));
    EXPECT_EQ(gesture->samples[1].atMilliseconds, 20);
    input[1].x2 = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(WebInput::gesture(input));
    EXPECT_EQ(WebInput::unit(1.2, -3), (UnitPoint{1, 0}));
    EXPECT_FALSE(WebInput::unit(std::nan(""), 0));
}

TEST(WebInput, TypedTextAndRequests) {
    EXPECT_TRUE(WebInput::typedText(std::string(4096, 'a')));
    EXPECT_FALSE(WebInput::typedText(std::string(4097, 'a')));
    EXPECT_FALSE(WebInput::typedText(std::string()));
    EXPECT_FALSE(WebInput::typedText(std::nullopt));

    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {" \n\t\x01\x7f ", std::nullopt},
        {"line\r\nnext", "line\nnext"},
        {"a\tb", "a\tb"},
        {"  fix the \"Save\" button / please  ", "fix the \"Save\" button / please"},
        {"zero\u200bwidth\u2028", "zerowidth"},
        {"\ue000private", "private"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebInput::request(c.in), c.out) << c.in;
    }
    EXPECT_EQ(WebInput::request("  " + std::string(4000, 'x') + " \n").value().size(), 4000u);
    EXPECT_FALSE(WebInput::request(std::string(4001, 'x')));
    std::string family;
    for (int i = 0; i < 2000; ++i) {
        family += "\U0001F1EB\U0001F1F7\U0001F44B\U0001F3FD"; // a flag and a toned hand: two characters of
                                                              // two scalars
    }
    EXPECT_TRUE(WebInput::request(family));
    EXPECT_FALSE(WebInput::request(family + "x"));
    EXPECT_FALSE(WebInput::request(std::nullopt));
}

TEST(WebOutbound, LeavesAbsentValuesOutAndRefusesNonFiniteNumbers) {
    auto bare =
        WebOutbound::encoded(WebOutbound::state("none", std::nullopt, "none", std::nullopt, std::nullopt));
    EXPECT_EQ(bare, R"({"driver":"none","phase":"none","type":"state"})");
    WebAgentStatus agent{"A1", "Claude", std::nullopt, UnitPoint{0.25, 0.5}};
    auto full = JSONValue::parse(
        *WebOutbound::encoded(WebOutbound::state("live", "A1", "you", WebCodec::h264, agent)));
    EXPECT_EQ(*full["codec"]->asString(), "h264");
    EXPECT_EQ(*(*full["agent"])["client"]->asString(), "Claude");
    EXPECT_EQ((*full["agent"])["action"], nullptr);

    auto devices =
        WebOutbound::encoded(WebOutbound::devices({{"A1", "Pixel", ControlDeviceKind::androidPhone, 7}}));
    EXPECT_EQ(devices, R"({"devices":[{"id":"A1","kind":"androidPhone","name":"Pixel"}],"type":"devices"})");

    WebTreeNode node{0, "button", std::nullopt, "ok", 0.1, 0.2, 0.3, 0.4, true};
    auto tree = JSONValue::parse(*WebOutbound::encoded(WebOutbound::tree(4, {node})));
    const auto& first = (*tree["nodes"]->asArray())[0];
    EXPECT_EQ(first["label"], nullptr);
    EXPECT_EQ(*first["id"]->asString(), "ok");
    node.w = std::numeric_limits<double>::infinity();
    EXPECT_EQ(WebOutbound::encoded(WebOutbound::tree(4, {node})), std::nullopt);

    auto selected =
        WebOutbound::encoded(WebOutbound::selected(2, 5, ControlSelector{.role = "button", .index = 1}));
    EXPECT_EQ(selected,
              R"({"index":5,"selector":{"index":1,"role":"button"},"snapshot":2,"type":"selected"})");
}

} // namespace
} // namespace obrisk
