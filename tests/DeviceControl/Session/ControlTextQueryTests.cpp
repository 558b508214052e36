#include "DeviceControl/Session/ControlTextQuery.h"
#include "InvalidParams.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/JSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace obrisk {
namespace {

ControlArgs queryArgs(std::string_view json) {
    return ControlArgs(JSONValue::parse(json));
}

constexpr auto refusal = invalidParamsMessage;

TEST(ControlTextQuery, RecognitionOptions) {
    struct Case {
        const char* args;
        bool accurate;
        bool detectLanguage;
        std::optional<std::int64_t> maxEdge;
    };
    const Case cases[] = {
        {"{}", true, false, std::nullopt},
        {R"({"fast": true, "accurate": true})", false, false, std::nullopt},
        {R"({"accurate": false, "detectLanguage": true})", false, true, std::nullopt},
        {R"({"maxEdge": null, "fast": null})", true, false, std::nullopt},
        {R"({"maxEdge": 16})", true, false, 16},
        {R"({"maxEdge": 16384.0})", true, false, 16384},
    };
    for (const auto& c : cases) {
        const auto options = ControlTextQuery::ocrOptions(queryArgs(c.args));
        EXPECT_EQ(options.accurate, c.accurate) << c.args;
        EXPECT_EQ(options.detectLanguage, c.detectLanguage) << c.args;
        EXPECT_EQ(options.maxEdge, c.maxEdge) << c.args;
    }
}

TEST(ControlTextQuery, ArgumentRefusalsNameTheArgument) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case options[] = {
        {R"({"maxEdge": 8})", "maxEdge must be a whole number from 16 to 16384."},
        {R"({"maxEdge": 16.5})", "maxEdge must be a whole number from 16 to 16384."},
        {R"({"fast": "yes"})", "fast must be true or false."},
        {R"({"accurate": 1, "maxEdge": 8})", "accurate must be true or false."},
    };
    for (const auto& c : options) {
        EXPECT_EQ(refusal([&] { ControlTextQuery::ocrOptions(queryArgs(c.args)); }), c.message) << c.args;
    }

    const Case queries[] = {
        {R"({"query": null, "text": "Sign in"})", "query must be a non-empty string."},
        {R"({"query": ""})", "query must be a non-empty string."},
        {R"({})", "text must be a non-empty string."},
        {R"({"text": 3})", "text must be a non-empty string."},
    };
    for (const auto& c : queries) {
        EXPECT_EQ(refusal([&] { ControlTextQuery::query(queryArgs(c.args)); }), c.message) << c.args;
    }

    EXPECT_EQ(refusal([&] { ControlTextQuery::match(queryArgs(R"({"match": "EXACT"})")); }),
              "EXACT is not a valid match.");
    EXPECT_EQ(refusal([&] { ControlTextQuery::match(queryArgs(R"({"match": ""})")); }),
              "match must be a non-empty string.");
}

TEST(ControlTextQuery, QueryPrefersQueryOverTextAndMatchDefaultsToContains) {
    EXPECT_EQ(ControlTextQuery::query(queryArgs(R"({"query": "Next", "text": "Back"})")), "Next");
    EXPECT_EQ(ControlTextQuery::query(queryArgs(R"({"text": " Back "})")), " Back ");
    EXPECT_EQ(ControlTextQuery::match(queryArgs(R"({"match": null})")), ControlTextMatch::contains);
    EXPECT_EQ(ControlTextQuery::match(queryArgs(R"({"match": "exact"})")), ControlTextMatch::exact);
}

TEST(ControlTextQuery, TapPointStaysOnScreen) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        UnitRect box;
        std::optional<UnitPoint> at;
    };
    const Case cases[] = {
        {{0.2, 0.4, 0.2, 0.1}, UnitPoint{0.3, 0.45}},
        {{-0.1, -0.05, 0.2, 0.1}, UnitPoint{0, 0}}, // centre exactly on the top-left corner
        {{0.9, 0.9, 0.2, 0.2}, UnitPoint{1, 1}}, // and on the bottom-right one
        {{0.96, 0.5, 0.12, 0.1}, std::nullopt}, // centre at x = 1.02
        {{0.5, -0.3, 0.1, 0.2}, std::nullopt},
        {{nan, 0.5, 0.1, 0.1}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto at = ControlTextQuery::tapPoint(ControlTextBlock{"x", c.box, 1});
        ASSERT_EQ(at.has_value(), c.at.has_value()) << c.box.x << "," << c.box.y;
        if (at) {
            EXPECT_NEAR(at->x, c.at->x, 1e-12);
            EXPECT_NEAR(at->y, c.at->y, 1e-12);
        }
    }
}

TEST(ControlTextQuery, AlertWarningComesFromTheReadText) {
    ControlOCRResult prompt("f1", {{"Enter Passcode", {0.3, 0.3, 0.4, 0.05}, 0.9}}, false);
    EXPECT_TRUE(ControlTextQuery::alertWarning(prompt).has_value());
    ControlOCRResult plain("f2", {{"Settings", {0.3, 0.3, 0.4, 0.05}, 0.9}}, false);
    EXPECT_FALSE(ControlTextQuery::alertWarning(plain).has_value());
}

TEST(ControlTextQuery, Messages) {
    EXPECT_EQ(ControlTextQuery::noMatchMessage("Log in", 2), "No OCR text matches \"Log in\" at index 2.");
    EXPECT_EQ(ControlTextQuery::keptMovingMessage("OK"),
              "The text \"OK\" kept moving for 1000.0 ms, so it was not tapped.");
    EXPECT_EQ(ControlTextQuery::waitTimedOutMessage("Done", "present", 300),
              "OCR text \"Done\" was not present within 300 ms.");
}

} // namespace
} // namespace obrisk
