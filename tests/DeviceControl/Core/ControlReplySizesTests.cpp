#include "DeviceControl/Core/ControlReplySizes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

constexpr ControlClientID client = 7;

JSONValue params(JSONObject members) {
    return JSONValue(std::move(members));
}

JSONValue shot(JSONObject members = {}) {
    return params({{"method", JSONValue("device_screenshot")}, {"params", params(std::move(members))}});
}

std::size_t pixels(std::size_t edge) {
    return edge * edge * 4;
}

// What a picture call answered, as its session says it: the picture's size in the JSON, its bytes
// beside it.
ControlReply picture(std::int64_t width, std::int64_t height, std::size_t bytes) {
    return ControlReply{params({{"width", width}, {"height", height}}), std::string(bytes, 'p')};
}

void answer(ControlReplySizes& sizes, const char* method, const JSONValue& given, const ControlReply& reply) {
    auto key = ControlReplySizes::keyOf(client, method, &given);
    ASSERT_TRUE(key) << method;
    sizes.note(*key, reply);
}

// Before any answer, a picture call counts the largest picture its arguments allow; every other call
// counts nothing, and a batch the sum of its calls.
TEST(ControlReplySizesTests, UnseenPicturesCountTheLargestPictureTheirArgumentsAllow) {
    ControlReplySizes sizes;
    struct Case {
        const char* method;
        JSONValue params;
        std::size_t foreseen;
    };
    const std::vector<Case> cases = {
        {"device_screenshot", params({{"deviceId", "sim:A"}}), pixels(960)},
        {"device_screenshot", params({{"deviceId", "sim:A"}, {"format", "png"}}), pixels(16384)},
        {"device_screenshot", params({{"format", "png"}, {"maxEdge", 100}}), pixels(100)},
        {"device_screenshot", params({{"maxEdge", 1}}), pixels(16)},
        {"device_web_screenshot", params({{"deviceId", "sim:A"}}), pixels(960)},
        {"device_web_screenshot", params({{"fullPage", true}}), pixels(4096)},
        {"device_tap", params({{"deviceId", "sim:A"}}), 0},
        {"hello", JSONValue(), 0},
        {"device_batch",
         params({{"calls", JSONArray{shot({{"maxEdge", 100}}), shot(), params({{"method", "device_tap"}})}}}),
         pixels(100) + pixels(960)},
        {"device_batch", params({{"calls", "not a list"}}), 0},
        {"device_pair_call", params({{"method", "device_screenshot"}, {"params", params({{"maxEdge", 50}})}}),
         2 * pixels(50)},
        {"device_pair_call",
         params({{"method", "device_batch"}, {"params", params({{"calls", JSONArray{shot(), shot()}}})}}),
         4 * pixels(960)},
        {"device_pair_call", params({{"method", "device_tap"}}), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sizes.foresee(client, c.method, c.params.isNull() ? nullptr : &c.params), c.foreseen)
            << c.method << " " << c.params.encoded();
    }
}

// Once a call like it answered on that device, a picture call counts that answer: the picture's
// pixels, or its bytes when they are more. A batch's calls are each on their own device or the
// batch's, and a call that names no device is the client's own choice.
TEST(ControlReplySizesTests, APictureCountsTheLastAnswerOfItsKindOnItsDevice) {
    ControlReplySizes sizes;
    const JSONValue onA = params({{"deviceId", "sim:A"}});
    answer(sizes, "device_screenshot", onA, picture(100, 200, 3000));
    EXPECT_EQ(sizes.foresee(client, "device_screenshot", &onA), std::size_t(100 * 200 * 4));
    const JSONValue pngOnA = params({{"deviceId", "sim:A"}, {"format", "png"}});
    answer(sizes, "device_screenshot", pngOnA, picture(100, 200, 500'000));
    EXPECT_EQ(sizes.foresee(client, "device_screenshot", &pngOnA), 500'000u) << "bytes past the pixels";
    EXPECT_EQ(sizes.foresee(client, "device_screenshot", &onA), std::size_t(100 * 200 * 4))
        << "another format is a call of another kind";

    const JSONValue onB = params({{"deviceId", "sim:B"}});
    EXPECT_EQ(sizes.foresee(client, "device_screenshot", &onB), pixels(960)) << "another device";
    const JSONValue chosen = params({});
    EXPECT_EQ(sizes.foresee(client, "device_screenshot", &chosen), pixels(960));
    answer(sizes, "device_screenshot", chosen, picture(10, 10, 100));
    EXPECT_EQ(sizes.foresee(client, "device_screenshot", &chosen), 400u);
    EXPECT_EQ(sizes.foresee(client + 1, "device_screenshot", &chosen), pixels(960))
        << "another client's choice";

    const JSONValue batch =
        params({{"deviceId", "sim:A"},
                {"calls", JSONArray{shot(), shot({{"format", "png"}}), shot({{"deviceId", "sim:B"}})}}});
    EXPECT_EQ(sizes.foresee(client, "device_batch", &batch), 100 * 200 * 4 + 500'000 + pixels(960));

    // A pair call counts its own last answer, both members' pictures.
    const JSONValue pair = params({{"method", "device_screenshot"}});
    answer(sizes, "device_pair_call", pair,
           ControlReply{params({{"ios", params({{"result", params({{"width", 10}, {"height", 20}})}})},
                                {"android", params({{"result", params({{"width", 30}, {"height", 40}})}})}}),
                        std::string(50, 'p')});
    EXPECT_EQ(sizes.foresee(client, "device_pair_call", &pair), std::size_t((10 * 20 + 30 * 40) * 4));
    EXPECT_FALSE(ControlReplySizes::keyOf(client, "device_tap", &onA));
}

// The notes are bounded: past the bound they start afresh, and every call is foreseen as before any.
TEST(ControlReplySizesTests, NotesBeyondTheirBoundStartAfresh) {
    ControlReplySizes sizes;
    for (std::size_t edge = 16; edge < 16 + ControlReplySizes::maxNotes; ++edge) {
        answer(sizes, "device_screenshot", params({{"maxEdge", std::int64_t(edge)}}), picture(1, 1, 1));
    }
    const JSONValue first = params({{"maxEdge", 16}});
    EXPECT_EQ(sizes.foresee(client, "device_screenshot", &first), 4u);
    answer(sizes, "device_screenshot", params({{"maxEdge", 5000}}), picture(1, 1, 1));
    EXPECT_EQ(sizes.foresee(client, "device_screenshot", &first), pixels(16));
}

} // namespace
} // namespace obrisk
