#include "DeviceControl/Session/ControlFlow.h"
#include "DeviceControl/Session/ControlFlowStore.h"
#include "InvalidParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace obrisk {
namespace {

constexpr auto flowFailure = invalidParamsMessage;

std::string buildFailure(const std::string& json) {
    return flowFailure([&] { ControlFlow flow(JSONValue::parse(json)); });
}

const std::string tap = R"({"method":"device_tap","params":{"selector":{"id":"go"}}})";

std::string repeatedCalls(const std::string& call, int count) {
    std::string json = "[";
    for (int i = 0; i < count; ++i) {
        json += (i ? "," : "") + call;
    }
    return json + "]";
}

TEST(ControlFlowBuilding, ValidationMessagesNameTheFirstProblem) {
    const std::string steps = "calls must contain 1 to 64 tool calls.";
    const std::string persistent = " needs a persistent selector and only supported arguments.";
    const std::string literal = ": text must be {parameter: name}; literal typed values cannot be saved.";
    const std::string identifier =
        "Flow app, name and parameter identifiers must use letters, digits, dot, underscore or hyphen.";
    struct Case {
        std::string json;
        std::string message;
    };
    const Case cases[] = {
        {"[]", steps},
        {repeatedCalls(tap, 65), steps},
        {"{}", steps},
        {"null", steps},
        {repeatedCalls(tap, 64), ""},
        {R"([{"method":"device_tap","params":{"selector":{"id":"a"}},"extra":1}])",
         "Step 1 needs method and params."},
        {"[" + tap + R"(,{"params":{}}])", "Step 2 needs method and params."},
        {R"([{"method":7}])", "Step 1 needs method and params."},
        {R"([{"method":"device_tap","params":[]}])", "Arguments must be an object."},
        {R"([{"method":"device_screenshot","params":{}}])",
         "Step 1: device_screenshot is not permitted in flows."},
        {R"([{"method":"device_tap","params":{"selector":{"ref":"s1e2"}}}])", "Step 1" + persistent},
        {R"([{"method":"device_tap","params":{"selector":{"id":"a"},"x":0.5}}])", "Step 1" + persistent},
        {R"([{"method":"device_go_back","params":{}}])", "Step 1" + persistent},
        {R"([{"method":"device_go_back"}])", "Step 1" + persistent},
        {R"([{"method":"device_tap","params":{"selector":"go"}}])", "Step 1" + persistent},
        {R"([{"method":"device_tap","params":{"selector":{"index":1}}}])",
         "selector needs at least one of ref, id, text, role or nativeClass."},
        {R"([{"method":"device_tap","params":{"selector":{"id":5}}}])", "id must be a string."},
        {R"([{"method":"device_long_press","params":{"selector":{"id":"a"},"milliseconds":0}}])",
         "milliseconds must be a whole number from 1 to 60000."},
        {R"([{"method":"device_press","params":{"selector":{"id":"a"}}}])",
         "key must be a non-empty string."},
        {R"([{"method":"device_press","params":{"selector":{"id":"a"},"key":"Home"}}])",
         "Home is not a valid key."},
        {R"([{"method":"device_press","params":{"selector":{"id":"a"},"key":"home"}}])", ""},
        {R"([{"method":"device_type","params":{"selector":{"id":"a"},"text":"secret"}}])",
         "Step 1" + literal},
        {R"([{"method":"device_fill","params":{"selector":{"id":"a"},"text":{"parameter":"p","x":1}}}])",
         "Step 1" + literal},
        {R"([{"method":"device_fill","params":{"selector":{"id":"a"},"text":{"parameter":3}}}])",
         "Step 1" + literal},
        {R"([{"method":"device_type","params":{"selector":{"id":"a"},"text":{"parameter":"pass word"}}}])",
         identifier},
        {R"([{"method":"device_type","params":{"selector":{"id":"a"},"sensitive":"yes","text":"x"}}])",
         "sensitive must be true or false."},
        {R"([{"method":"device_wait","params":{"selector":{"id":"a"},"state":"absent"}}])",
         "Flow waits support present state only."},
        {R"([{"method":"device_wait","params":{"selector":{"id":"a"},"state":1}}])",
         "state must be a string."},
        {R"([{"method":"device_wait","params":{"selector":{"id":"a"},"pollMs":5}}])",
         "pollMs must be a whole number from 10 to 10000."},
        {R"([{"method":"device_wait","params":{"selector":{"id":"a"}}}])", ""},
        {R"([{"method":"device_scroll_to","params":{"selector":{"id":"a"},"within":{"ref":"s1e1"}}}])",
         "Flow scroll regions need persistent selectors."},
        {R"([{"method":"device_scroll_to","params":{"selector":{"id":"a"},"within":null}}])",
         "Flow scroll regions need persistent selectors."},
        {R"([{"method":"device_scroll_to","params":{"selector":{"id":"a"},"within":{"index":2}}}])",
         "within needs at least one of ref, id, text, role or nativeClass."},
        {R"([{"method":"device_tap","params":{"selector":{"id":"a"},"within":{"id":"list"}}}])",
         "Step 1" + persistent},
        {R"([{"method":"device_scroll_to","params":{"selector":{"id":"a"},"direction":"sideways"}}])",
         "sideways is not a valid direction."},
        {R"([{"method":"device_scroll_to","params":{"selector":{"id":"a"},"distance":null}}])",
         "distance must be a number from 0.05 to 0.9."},
        {R"([{"method":"device_scroll_to","params":{"selector":{"id":"a"},"maxSwipes":101}}])",
         "maxSwipes must be a whole number from 1 to 100."},
        {R"([{"method":"device_scroll_to","params":{"selector":{"text":"Done","index":0},"direction":null,)"
         R"("distance":0.9,"maxSwipes":100,"within":{"role":"list"}}}])",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 200));
        EXPECT_EQ(buildFailure(c.json), c.message);
    }
}

TEST(ControlFlowBuilding, KeepsCallsAndParsesSteps) {
    JSONValue calls = JSONValue::parse(
        R"([{"method":"device_tap","params":{"selector":{"id":"user"}}},)"
        R"({"method":"device_fill","params":{"selector":{"role":"field","index":1},"text":{"parameter":"user.name"},"sensitive":true}},)"
        R"({"method":"device_find","params":{"selector":{"text":"Hi"}}}])");
    ControlFlow flow(calls);
    EXPECT_EQ(JSONValue(flow.calls()), calls);
    ASSERT_EQ(flow.steps().size(), 3u);
    const auto& fill = flow.steps()[1];
    EXPECT_EQ(fill.method, "device_fill");
    EXPECT_EQ(fill.selector, (ControlSelector{.role = "field", .index = 1}));
    EXPECT_EQ(fill.parameter, "user.name");
    EXPECT_EQ(*fill.params.given("sensitive"), JSONValue(true));
    EXPECT_FALSE(fill.params.holdsActionGate || fill.params.strictTargets);
    EXPECT_EQ(flow.steps()[0].parameter, std::nullopt);
    EXPECT_EQ(flow.steps()[2].selector, ControlSelector{.text = "Hi"});
}

TEST(ControlFlowIdentifiers, LettersDigitsDotUnderscoreHyphenUpTo160Bytes) {
    const std::string message =
        "Flow app, name and parameter identifiers must use letters, digits, dot, underscore or hyphen.";
    for (const std::string& good :
         std::vector<std::string>{"com.example.My-App_2", "a", std::string(160, 'x'), "..."}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(flowFailure([&] { ControlFlow::validateIdentifier(good); }), "");
    }
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", std::string(161, 'x'), "a/b",
                                                           "caf\xC3\xA9", "a b", "a\nb"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(flowFailure([&] { ControlFlow::validateIdentifier(bad); }), message);
    }
}

ControlFlow typingFlow() {
    return ControlFlow(JSONValue::parse(
        R"([{"method":"device_type","params":{"selector":{"id":"a"},"text":{"parameter":"user"}}},)"
        R"({"method":"device_fill","params":{"selector":{"id":"b"},"text":{"parameter":"user"}}},)"
        R"({"method":"device_type","params":{"selector":{"id":"c"},"text":{"parameter":"code"}}}])"));
}

TEST(ControlFlowParameters, BindsEachUsedNameOnceAsAString) {
    ControlFlow flow = typingFlow();
    auto bound = flow.parameters(JSONValue::parse(R"({"user":"ann","code":"","unused":5})"));
    EXPECT_EQ(bound, (ControlFlow::Parameters{{"code", ""}, {"user", "ann"}}));

    EXPECT_EQ(flowFailure([&] { flow.parameters(JSONValue::parse(R"({"user":"ann","code":7})")); }),
              "Missing string parameter code.");
    EXPECT_EQ(flowFailure([&] { flow.parameters(JSONValue::parse(R"({"code":"1"})")); }),
              "Missing string parameter user.");
    EXPECT_EQ(flowFailure([&] { flow.parameters(JSONValue::parse("[]")); }), "Arguments must be an object.");

    ControlFlow plain(JSONValue::parse("[" + tap + "]"));
    EXPECT_TRUE(plain.parameters(std::nullopt).empty());
    EXPECT_TRUE(plain.parameters(JSONValue::parse(R"({"x":1})")).empty());
}

TEST(ControlFlowRedaction, HidesRawAndEscapedValuesLongestFirst) {
    struct Case {
        ControlFlow::Parameters bound;
        JSONValue value;
        JSONValue expected;
    };
    const Case cases[] = {
        {{{"p", "ab"}}, "xaby", "x[redacted]y"},
        {{{"p", "ab"}, {"q", "abc"}}, "abcd", "[redacted]d"},
        {{{"q", "abc"}, {"p", "ab"}}, "ab abc", "[redacted] [redacted]"},
        {{{"p", ""}}, "text", "text"},
        // The JSON-escaped form, as it appears inside an error message quoting JSON.
        {{{"p", "a\"b\\c"}}, R"(got "a\"b\\c" and a"b\c)", "got \"[redacted]\" and [redacted]"},
        {{{"p", "line\nbreak"}}, R"({"text":"line\nbreak"})", R"({"text":"[redacted]"})"},
        {{{"p", "ab"}},
         JSONValue::object(
             {{"ab", JSONValue::array({"ab", 1, true, nullptr})}, {"k", JSONValue::object({{"n", "cab"}})}}),
         JSONValue::object({{"ab", JSONValue::array({"[redacted]", 1, true, nullptr})},
                            {"k", JSONValue::object({{"n", "c[redacted]"}})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.encoded());
        EXPECT_EQ(ControlFlow::redacted(c.value, c.bound), c.expected);
    }
}

} // namespace
} // namespace obrisk
