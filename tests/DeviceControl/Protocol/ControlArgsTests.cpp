/*
 * Checks how JSON arguments become typed values. The constructor accepts an object or nothing, and
 * each reader then takes a key, checks type and range, and returns a value or throws an
 * invalid-params refusal. The larger readers, for selectors, targets and launch options, apply
 * further checks in a fixed order, which decides the message when several things are wrong.
 * Messages are compared word for word, so changing a sentence in the readers breaks these tests.
 */
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlKey.h"
#include "InvalidParams.h"

#include <gtest/gtest.h>

#include <functional>

namespace obrisk {
namespace {

ControlArgs args(const char* json) {
    return ControlArgs(JSONValue::parse(json));
}

// Gives "" when nothing is thrown, so a reader that wrongly accepts its input fails the comparison
// too.
constexpr auto failure = invalidParamsMessage;

// The refusal comes from the constructor, before any reader is called.
TEST(ControlArgsConstruction, ParamsMustBeAnObjectOrAbsent) {
    for (const char* params : {"[]", "\"x\"", "5", "true"}) {
        SCOPED_TRACE(params);
        EXPECT_EQ(failure([&] { args(params); }), "Arguments must be an object.");
    }
    // Absent params act like an empty object: optional readers give nothing, lists are empty and
    // the others return the caller's default.
    auto expectEmpty = [](const ControlArgs& empty) {
        EXPECT_TRUE(empty.values().empty());
        EXPECT_EQ(empty.optionalString("a"), std::nullopt);
        EXPECT_TRUE(empty.strings("a").empty());
        EXPECT_TRUE(empty.boolean("a", true));
        // The default 7 lies outside 0 to 5 and still comes back, because the range applies to
        // given values and not to the default.
        EXPECT_EQ(empty.integer("a", 7, 0, 5), 7);
        EXPECT_EQ(empty.optionalInteger("a", 0, 5), std::nullopt);
        EXPECT_EQ(empty.optionalChoice<ControlKey>("a"), std::nullopt);
        EXPECT_FALSE(empty.object("a"));
        EXPECT_FALSE(empty.selector("a"));
        EXPECT_EQ(empty.launchOptions(), ControlLaunchOptions{});
        EXPECT_FALSE(empty.holdsActionGate);
        EXPECT_FALSE(empty.strictTargets);
    };
    expectEmpty(ControlArgs(std::nullopt));
    // An optional that holds a default-constructed JSON value counts as absent, just like an empty
    // optional.
    expectEmpty(ControlArgs(std::optional<JSONValue>(std::in_place)));
    expectEmpty(ControlArgs());
}

TEST(ControlArgsReaders, RefuseWrongTypesWithFixedSentences) {
    struct Case {
        const char* params;
        std::function<void(const ControlArgs&)> read;
        const char* message;
    };
    // For a required string, a missing key, null, "" and a number all give the same sentence. A
    // choice is first read as such a string, so an empty key gets the string message while "Home"
    // gets the one for choices, whose match is case-sensitive. Booleans are not taken as numbers,
    // nor numeric text as a number. The bounds in a message are those the caller passed, whole for
    // integer and with a decimal for number.
    const Case cases[] = {
        {R"({"deviceId":""})", [](const ControlArgs& a) { a.string("deviceId"); },
         "deviceId must be a non-empty string."},
        {R"({"deviceId":null})", [](const ControlArgs& a) { a.string("deviceId"); },
         "deviceId must be a non-empty string."},
        {R"({"deviceId":5})", [](const ControlArgs& a) { a.string("deviceId"); },
         "deviceId must be a non-empty string."},
        {R"({})", [](const ControlArgs& a) { a.string("deviceId"); }, "deviceId must be a non-empty string."},
        {R"({"label":3})", [](const ControlArgs& a) { a.optionalString("label"); },
         "label must be a string."},
        {R"({"names":["a",1]})", [](const ControlArgs& a) { a.strings("names"); },
         "names must be a list of strings."},
        {R"({"names":"a"})", [](const ControlArgs& a) { a.strings("names"); },
         "names must be a list of strings."},
        {R"({"linger":"true"})", [](const ControlArgs& a) { a.boolean("linger", false); },
         "linger must be true or false."},
        {R"({"count":3.5})", [](const ControlArgs& a) { a.integer("count", 0, 0, 5); },
         "count must be a whole number from 0 to 5."},
        {R"({"count":7})", [](const ControlArgs& a) { a.integer("count", 0, 0, 5); },
         "count must be a whole number from 0 to 5."},
        {R"({"count":true})", [](const ControlArgs& a) { a.optionalInteger("count", -3, 5); },
         "count must be a whole number from -3 to 5."},
        {R"({"x":1.5})", [](const ControlArgs& a) { a.number("x", 0, 1); },
         "x must be a number from 0.0 to 1.0."},
        {R"({})", [](const ControlArgs& a) { a.number("scale", 0.05, 20); },
         "scale must be a number from 0.05 to 20.0."},
        {R"({"x":"0.5"})", [](const ControlArgs& a) { a.number("x", 0, 1); },
         "x must be a number from 0.0 to 1.0."},
        {R"({"key":""})", [](const ControlArgs& a) { a.choice<ControlKey>("key"); },
         "key must be a non-empty string."},
        {R"({"key":"Home"})", [](const ControlArgs& a) { a.choice<ControlKey>("key"); },
         "Home is not a valid key."},
        {R"({"level":"verbose"})", [](const ControlArgs& a) { a.optionalChoice<ControlLogLevel>("level"); },
         "verbose is not a valid level."},
        {R"({"path":"shots/a.png"})", [](const ControlArgs& a) { a.path("path"); },
         "path must be an absolute path."},
        {R"({"path":""})", [](const ControlArgs& a) { a.path("path"); }, "path must be a non-empty string."},
        {R"({"options":[1]})", [](const ControlArgs& a) { a.object("options"); },
         "Arguments must be an object."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // Built outside the call to failure, so a refusal by the constructor would end the test
        // instead of passing for the reader's message.
        auto a = args(c.params);
        EXPECT_EQ(failure([&] { c.read(a); }), c.message);
    }
}

TEST(ControlArgsReaders, AcceptWhatTheyPromise) {
    auto a = args(R"({"s":"v","e":"","l":["a","b"],"b":false,"i":3.0,"n":1,"k":"volumeUp","p":"/tmp/x.png",
                      "o":{"inner":2},"big":-9})");
    EXPECT_EQ(a.string("s"), "v");
    // An optional string may be empty, unlike a required one, and "" is kept apart from absent.
    EXPECT_EQ(a.optionalString("e"), "");
    EXPECT_EQ(a.strings("l"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(a.boolean("b", true));
    // Written as 3.0 in the JSON: what counts is that the value is whole, not how it is spelled.
    EXPECT_EQ(a.integer("i", 0, 0, 5), 3);
    // A range of one value shows that both bounds are inclusive and may be negative.
    EXPECT_EQ(a.integer("big", 0, -9, -9), -9);
    double n = a.number("n", 0, 1);
    EXPECT_EQ(n, 1.0);
    EXPECT_EQ(a.choice<ControlKey>("k"), ControlKey::volumeUp);
    EXPECT_EQ(a.path("p"), std::filesystem::path("/tmp/x.png"));
    auto nested = a.object("o");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->integer("inner", 0, 0, 9), 2);
    EXPECT_FALSE(nested->holdsActionGate);
}

TEST(ControlArgsSelector, NeedsOneTextAndNamesInnerKeys) {
    // An index merely picks among matches, so it cannot stand alone as a selector.
    EXPECT_EQ(failure([] { args(R"({"selector":{"index":1}})").selector("selector"); }),
              "selector needs at least one of ref, id, text, role or nativeClass.");
    // Errors inside the selector name the inner key alone, without the outer one in front.
    EXPECT_EQ(failure([] { args(R"({"selector":{"text":"a","index":100001}})").selector("selector"); }),
              "index must be a whole number from 0 to 100000.");
    EXPECT_EQ(failure([] { args(R"({"selector":{"ref":7}})").selector("selector"); }),
              "ref must be a string.");
    EXPECT_EQ(failure([] { args(R"({"selector":"OK"})").selector("selector"); }),
              "Arguments must be an object.");
    // Empty text counts as given and satisfies the rule, while a null index is the same as none.
    EXPECT_EQ(args(R"({"selector":{"text":"","index":null}})").selector("selector"),
              ControlSelector{.text = ""});
    // Unknown keys such as "extra" are ignored, and the selector may sit under whatever key the
    // caller passes.
    EXPECT_EQ(args(R"({"s":{"id":"i","role":"button","index":2,"extra":true}})").selector("s"),
              (ControlSelector{.id = "i", .role = "button", .index = 2}));
}

TEST(ControlArgsTarget, SelectorOrPointNeverBoth) {
    // A null x counts as absent, so it does not clash with the selector.
    EXPECT_EQ(args(R"({"selector":{"text":"OK"},"x":null})").target(),
              ControlTarget::selector(ControlSelector{.text = "OK"}));
    // Both ends of the range are valid, so the edges of the unit square can be addressed.
    EXPECT_EQ(args(R"({"x":0,"y":1})").target(), ControlTarget::point({0, 1}));
    // Half a point gets the same message as no target at all.
    EXPECT_EQ(failure([] { args(R"({"x":0.5})").target(); }), "Give a selector, or x and y from 0 to 1.");
    EXPECT_EQ(failure([] { args(R"({})").target(); }), "Give a selector, or x and y from 0 to 1.");
    // One coordinate is enough to clash with a selector.
    EXPECT_EQ(failure([] { args(R"({"selector":{"text":"OK"},"y":0.5})").target(); }),
              "Give a selector or a point, not both.");
    EXPECT_EQ(failure([] { args(R"({"x":0.5,"y":-0.1})").target(); }), "y must be a number from 0.0 to 1.0.");
    // The selector is read before the clash is looked for, so its own error wins over "not both".
    EXPECT_EQ(failure([] { args(R"({"selector":{},"x":0.5,"y":0.5})").target(); }),
              "selector needs at least one of ref, id, text, role or nativeClass.");
    // Swapped coordinates have to hash differently, which a symmetric mix such as a plain xor of
    // the two would not achieve.
    EXPECT_NE(std::hash<ControlTarget>{}(ControlTarget::point({0, 1})),
              std::hash<ControlTarget>{}(ControlTarget::point({1, 0})));
}

TEST(ControlArgsLaunchOptions, EnvironmentChecksComeFirst) {
    auto options =
        args(R"({"environment":{"A":"1","B":""},"arguments":["-x"],"language":"de","locale":null})")
            .launchOptions();
    // An empty environment value is kept, and the null locale reads as absent.
    EXPECT_EQ(options, (ControlLaunchOptions{{"-x"}, {{"A", "1"}, {"B", ""}}, "de", std::nullopt}));

    const char* invalid[] = {
        R"({"environment":{"A=B":"1"}})",     R"({"environment":{"":"1"}})",
        R"({"environment":{"A":5}})",         R"({"environment":{"A":"x\u0000y"}})",
        R"({"environment":{"A\u0000":"x"}})", R"({"environment":{"A":1},"arguments":[1]})"};
    for (const char* params : invalid) {
        SCOPED_TRACE(params);
        EXPECT_EQ(failure([&] { args(params).launchOptions(); }),
                  "environment must have valid names and string values without NUL.");
    }
    // An environment that is not an object at all has its own sentence, separate from the one for
    // bad entries.
    EXPECT_EQ(failure([] { args(R"({"environment":"A=1"})").launchOptions(); }),
              "environment must be a string map.");
    EXPECT_EQ(failure([] { args(R"({"arguments":[1]})").launchOptions(); }),
              "arguments must be a list of strings.");
}

} // namespace
} // namespace obrisk
