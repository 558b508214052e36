#include "DeviceControl/Screen/ControlTree.h"
#include "DeviceControl/Session/ControlFill.h"
#include "RunToEnd.h"
#include "ScreenFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace obrisk {
namespace {

using testing::Node;

std::string fillRefusal(const char* json) {
    return invalidMessage([&] { ControlFillRequest::read(ControlArgs(JSONValue::parse(json))); });
}

TEST(ControlFillTests, ArgumentsAreReadInOrder) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {R"({"selector": {"id": "email"}, "text": ""})", "ok"},
        {R"({"selector": {"id": "email"}})", "device_fill needs selector and text, which may be empty."},
        {R"({"text": "a"})", "device_fill needs selector and text, which may be empty."},
        {R"({"selector": {"id": "email"}, "text": 5})", "text must be a string."},
        {R"({"selector": {}, "text": "a"})",
         "selector needs at least one of ref, id, text, role or nativeClass."},
        {R"({"selector": {"id": "pin"}, "text": "a", "sensitive": true, "settle": true})",
         "Sensitive fill cannot include settle output."},
        {R"({"selector": {"id": "pin"}, "text": "a", "sensitive": "yes"})",
         "sensitive must be true or false."},
        {R"({"selector": {"id": "pin"}, "text": "a", "settle": true, "timeoutMs": 30001})",
         "timeoutMs must be a whole number from 0 to 30000."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fillRefusal(c.args), c.message) << c.args;
    }

    auto request =
        ControlFillRequest::read(ControlArgs(JSONValue::parse(R"({"selector": {"id": "e"}, "text": "x"})")));
    EXPECT_EQ(request.timeoutMs, 5000);
    EXPECT_FALSE(request.sensitive);
}

TEST(ControlFillTests, SameFieldFollowsIdOrRoleClassAndLabel) {
    ControlNode withID = Node("field").id("email").label("Email").nativeClass("TextField");
    ControlNode anonymous = Node("field").label("Email").nativeClass("TextField");
    ControlNode unlabelled = Node("field").nativeClass("TextField");
    struct Case {
        const ControlNode* reference;
        ControlNode candidate;
        bool same;
    };
    const Case cases[] = {
        {&withID, Node("field").id("email").label("you@example.com").nativeClass("Other"), true},
        {&withID, Node("field").label("Email").nativeClass("TextField"), false},
        {&withID, Node("button").id("email"), false},
        {&anonymous, Node("field").label("Email").nativeClass("TextField").id("late"), true},
        {&anonymous, Node("field").nativeClass("TextField"), true},
        {&anonymous, Node("field").label("Name").nativeClass("TextField"), false},
        {&anonymous, Node("field").label("Email"), false},
        {&unlabelled, Node("field").label("Search").nativeClass("TextField"), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ControlFill::sameField(*cases[i].reference, cases[i].candidate), cases[i].same) << i;
    }

    // Two look-alike fields without ids cannot be told apart; distinct ids can.
    ControlTree twins(testing::screen({Node("field").label("Code"), Node("field").label("Code")}), 3);
    EXPECT_FALSE(ControlFill::find(Node("field").label("Code"), twins));
    try {
        ControlFill::field(Node("field").label("Code"), twins);
        ADD_FAILURE() << "twins identified";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
        EXPECT_EQ(error.reason(), "Fill could not identify the same field uniquely. Use a stable field id.");
    }
    ControlTree distinct(
        testing::screen({Node("field").id("a").label("Code"), Node("field").id("b").label("Typed")}), 4);
    auto found = ControlFill::find(Node("field").id("b").label("Code"), distinct);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ref.rfind("s4e", 0), 0u);
    EXPECT_EQ(found->label, "Typed");
}

TEST(ControlFillTests, ValueShowsTextOrOneMaskPerCharacter) {
    struct Case {
        std::optional<std::string> value;
        const char* text;
        bool shows;
    };
    const Case cases[] = {
        {"hello", "hello", true},
        {std::nullopt, "", true},
        {"", "", true},
        {"old", "", false},
        {"\u2022\u2022\u2022\u2022", "1234", true},
        {"\u2022\u2022\u2022", "1234", false},
        {"\u25CF\u25CF*", "na\u00EFve", false},
        {"\u25CF\u25CF*\u2022\u2022", "nai\u0308ve", true},
        {"****", "abcd", true},
        {"**a*", "abcd", false},
        {"Hello", "hello", false},
        {std::nullopt, "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ControlFill::valueShows(c.value, c.text), c.shows)
            << c.value.value_or("<none>") << " / " << c.text;
    }
}

TEST(ControlFillTests, StagesCheckPlacementEnablementAndTheirOwnCondition) {
    ControlNode focusedFull = Node("field").value("old").focused();
    ControlNode cleared = Node("field").focused();
    ControlNode offScreen = Node("field").frame(0.1, 1.2, 0.3, 0.1).focused();
    ControlNode disabled = Node("field").disabled().focused();
    EXPECT_TRUE(ControlFill::taken(ControlFill::Stage::focus, focusedFull, "new"));
    EXPECT_FALSE(ControlFill::taken(ControlFill::Stage::focus, Node("field"), "new"));
    EXPECT_FALSE(ControlFill::taken(ControlFill::Stage::focus, offScreen, "new"));
    EXPECT_FALSE(ControlFill::taken(ControlFill::Stage::focus, disabled, "new"));
    EXPECT_FALSE(ControlFill::taken(ControlFill::Stage::clear, focusedFull, "new"));
    EXPECT_TRUE(ControlFill::taken(ControlFill::Stage::clear, cleared, "new"));
    EXPECT_TRUE(ControlFill::taken(ControlFill::Stage::value, Node("field").value("new"), "new"));

    EXPECT_TRUE(ControlFill::isFillable(Node("field")));
    EXPECT_FALSE(ControlFill::isFillable(Node("button")));
    EXPECT_FALSE(ControlFill::isFillable(disabled));
    EXPECT_FALSE(ControlFill::isFillable(Node("field").frame(0.1, 0.1, 0, 0.1)));
    EXPECT_EQ(ControlFill::notTaken(ControlFill::Stage::clear).reason(),
              "Fill did not take: the clear step did not complete. Read the field before retrying.");
}

TEST(ControlFillTests, RedactionCoversRawAndEscapedText) {
    EXPECT_EQ(ControlFill::redacted("bad text hunter2 and hunter2", "hunter2"),
              "bad text [redacted] and [redacted]");
    EXPECT_EQ(ControlFill::redacted(R"({"value":"pa\"ss"})", "pa\"ss"), R"({"value":"[redacted]"})");
    EXPECT_EQ(ControlFill::redacted("nothing here", ""), "nothing here");
    // A secret that contains the mark itself must not loop.
    EXPECT_EQ(ControlFill::redacted("x[redacted]x", "[redacted]"), "x[redacted]x");

    auto scrubbed = [](std::exception_ptr error) -> std::string {
        try {
            ControlFill::rethrowRedacted(error, "s3cret");
        } catch (const ControlError& failure) {
            return std::string(failure.kindText()) + ": " + failure.reason();
        } catch (const ControlInvalid& invalid) {
            return "invalid: " + invalid.message();
        }
        return "none";
    };
    EXPECT_EQ(scrubbed(std::make_exception_ptr(ControlError::unsupported("cannot type s3cret"))),
              "unsupported: cannot type [redacted]");
    EXPECT_EQ(scrubbed(std::make_exception_ptr(ControlInvalid("s3cret is not text"))),
              "invalid: [redacted] is not text");
    EXPECT_EQ(scrubbed(std::make_exception_ptr(std::runtime_error("pipe broke on s3cret"))),
              "failed: pipe broke on [redacted]");
}

} // namespace
} // namespace obrisk
