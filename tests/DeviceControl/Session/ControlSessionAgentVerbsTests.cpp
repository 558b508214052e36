/*
 * Runs the agent's calls for fill, alerts, back, keyboard and scroll-to through a session that
 * talks to a fake controller on a virtual clock. A test first sets the fake's screens or its field
 * model, then makes the call and compares the reply or the described failure with exact expected
 * text. The fake also logs the actions it was asked for, which shows how far a call got before it
 * stopped. Waiting passes on the virtual clock, so time-outs are checked to the millisecond. The
 * table tests call renew before each row, so that no row sees the actions of another.
 */
#include "AgentFake.h"
#include "DeviceControl/Screen/ScreenText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::AgentFake;
using testing::button;
using testing::FieldModel;
using testing::Node;
using testing::screen;

// Shows what a secure field displays: one bullet per character as a person counts them, not per
// byte. "1234" gives four bullets, which take twelve bytes in UTF-8.
std::string masked(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < screentext::graphemeCount(text); ++i) {
        out += "\u2022";
    }
    return out;
}

// The old value gives the clear stage something to remove, so a fill that merely added text would
// show up in the final value.
void emailField(AgentFake& fake) {
    fake.field = FieldModel{Node("field").id("email").value("old")};
}

class AgentVerbsTest : public testing::AgentSessionFixture {
protected:
    // "typed <n>, shows <value>" or "typed <n>" for a reply, "<kind>: <message>" for a failure,
    // each followed by the virtual time the call took.
    std::string fillOutcome(JSONObject args) {
        // Taken before the call starts, so that any waiting the call does is counted.
        auto started = clock.now();
        std::string outcome;
        auto future = startCall("device_fill", std::move(args));
        try {
            JSONValue reply = finish(future).json;
            // The encoded form keeps strings in quotes, so an empty field that reads as null
            // cannot be mistaken for the text "null".
            outcome = "typed " + field(reply, "typed").encoded();
            if (const JSONValue* node = reply["node"]) {
                outcome += ", shows " + field(*node, "value").encoded();
            }
        } catch (...) {
            // A failure becomes text like a reply, so one string comparison serves both kinds of
            // row, and the time taken is added to either.
            outcome = describe(std::current_exception());
        }
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
        return outcome + " after " + std::to_string(took) + "ms";
    }
};

// A fill goes through focus, clear and typing, then checks the value. The list of actions tells
// where it stopped: a lone perform means that focus was not reached, and an empty list means that
// nothing on the device was touched.
TEST_F(AgentVerbsTest, FillStages) {
    const std::string fieldFails = "failed: Fill did not take: the ";
    const std::string rest = " step did not complete. Read the field before retrying.";
    struct Case {
        const char* name;
        std::function<void(AgentFake&)> setup;
        JSONObject args;
        std::string outcome;
        std::vector<std::string> actions;
    };
    // As these rows use it, FieldModel takes after the node the number of focus checks that miss,
    // a label that appears on focus, whether clearing works, and how the typed text is displayed.
    // The first row expects typed 5 because the count is of characters: the text takes six bytes
    // in UTF-8.
    const Case cases[] = {
        {"replaces the value and counts characters",
         emailField,
         {{"text", "na\u00EFve"}},
         "typed 5, shows \"na\u00EFve\" after 0ms",
         {"perform", "clearFocusedField", "type"}},
        {"empty text clears and types nothing",
         emailField,
         {{"text", ""}},
         "typed 0, shows null after 0ms",
         {"perform", "clearFocusedField"}},
        {"secure field shows one mask per character",
         [](AgentFake& fake) {
             // The typed text cannot be read back from such a field, so four bullets for four
             // characters are accepted as proof that it arrived.
             fake.field = FieldModel{Node("field").id("pin"), 0, {}, true, masked};
         },
         {{"text", "1234"}},
         "typed 4, shows \"\u2022\u2022\u2022\u2022\" after 0ms",
         {"perform", "clearFocusedField", "type"}},
        {"a mask short is not the text",
         [](AgentFake& fake) {
             // Three bullets for four characters do not match. The value check goes on until the
             // default time-out of 5000 ms runs out, without typing a second time.
             fake.field = FieldModel{Node("field").id("pin"), 0, {}, true, [](const std::string&) {
                                         return std::string("\u2022\u2022\u2022");
                                     }};
         },
         {{"text", "1234"}},
         fieldFails + "value" + rest + " after 5000ms",
         {"perform", "clearFocusedField", "type"}},
        {"focus that comes late within the time-out",
         [](AgentFake& fake) {
             // Three missed checks cost 150 ms, so the checks are 50 ms apart. The tap is not
             // repeated while focus is awaited.
             fake.field = FieldModel{Node("field").id("email"), 3};
         },
         {{"text", "a"}},
         R"(typed 1, shows "a" after 150ms)",
         {"perform", "clearFocusedField", "type"}},
        {"time-out 0 gives each stage one check",
         [](AgentFake& fake) {
             // One missed check is enough to fail here, since a time-out of 0 leaves no room for a
             // second. Nothing is cleared or typed without focus.
             fake.field = FieldModel{Node("field").id("email"), 1};
         },
         {{"text", "a"}, {"timeoutMs", 0}},
         fieldFails + "focus" + rest + " after 0ms",
         {"perform"}},
        {"time-out 0 passes when every stage has taken",
         [](AgentFake& fake) { fake.field = FieldModel{Node("field").id("email")}; },
         {{"text", "a"}, {"timeoutMs", 0}},
         R"(typed 1, shows "a" after 0ms)",
         {"perform", "clearFocusedField", "type"}},
        {"a clear that does not take is not repeated",
         [](AgentFake& fake) {
             // The field is checked again until 200 ms have passed, but the log holds a single
             // clear. Typing must not follow, or the new text would join the old.
             fake.field = FieldModel{Node("field").id("email").value("old"), 0, {}, false};
         },
         {{"text", "a"}, {"timeoutMs", 200}},
         fieldFails + "clear" + rest + " after 200ms",
         {"perform", "clearFocusedField"}},
        {"a label that shows up once focused keeps the field",
         [](AgentFake& fake) {
             // The field has neither id nor label at first, so the row finds it by role. When
             // focus brings the label Search, the fill must still take it for the same field.
             fake.field = FieldModel{Node("field").nativeClass("TextField"), 0, std::string("Search")};
         },
         {{"text", "q"}},
         R"(typed 1, shows "q" after 0ms)",
         {"perform", "clearFocusedField", "type"}},
        {"a button is not a field",
         [](AgentFake& fake) { fake.field = FieldModel{Node("button").id("email")}; },
         {{"text", "a"}},
         "unavailable: Fill needs an enabled on-screen text field. after 0ms",
         {}},
        {"an off-screen field is refused",
         [](AgentFake& fake) {
             // The frame starts at y 1.1, below the bottom edge at 1. The fill refuses instead of
             // scrolling to it.
             fake.field = FieldModel{Node("field").id("email").frame(0.1, 1.1, 0.3, 0.1)};
         },
         {{"text", "a"}},
         "unavailable: Fill needs an enabled on-screen text field. after 0ms",
         {}},
        {"look-alike fields cannot be told apart",
         [](AgentFake& fake) {
             // Both fields have the same role and label and no id, so after a tap there would be
             // no telling which one holds the focus. The refusal comes before the tap.
             fake.field = FieldModel{Node("field").label("Code")};
             fake.around = {Node("field").label("Code")};
         },
         {{"text", "a"}},
         "failed: Fill could not identify the same field uniquely. Use a stable field id. after 0ms",
         {}},
        {"a passcode prompt anywhere refuses before anything is tapped",
         [](AgentFake& fake) {
             // The email field itself would be fine to fill. The prompt is a separate element on
             // the same screen, and that is enough to refuse.
             emailField(fake);
             fake.around = {Node("text").label("Enter Passcode")};
         },
         {{"text", "1234"}},
         "notGranted: Authentication requires a person. Never enter a device passcode through agent tools. "
         "after 0ms",
         {}},
        {"the controller's refusal of the text passes unchanged",
         [](AgentFake& fake) {
             // The empty action list shows that the controller judges the text before the field is
             // focused or cleared, so a refused text leaves the old value in place.
             emailField(fake);
             fake.refuseText = "cannot type ";
         },
         {{"text", "tab\there"}},
         "unsupported: cannot type tab\there after 0ms",
         {}},
    };
    for (const auto& c : cases) {
        renew();
        c.setup(*fake);
        // A copy, because the table is const and the selector is added below.
        JSONObject args = c.args;
        // The model's element by its id, else its label, else its role.
        const ControlNode& target = fake->field->node;
        args.insert_or_assign("selector", target.id      ? JSONValue::object({{"id", *target.id}})
                                          : target.label ? JSONValue::object({{"text", *target.label}})
                                                         : JSONValue::object({{"role", target.role}}));
        EXPECT_EQ(fillOutcome(args), c.outcome) << c.name;
        EXPECT_EQ(fake->actions(), c.actions) << c.name;
    }
}

TEST_F(AgentVerbsTest, SensitiveFillKeepsTheTextOutOfEverythingReturned) {
    fake->field = FieldModel{Node("field").id("pin"), 0, {}, true, masked};
    // Publishes a tree first, so there is a known latest generation to compare with after the
    // fill.
    auto before = onSession(session->trees().capture(meter(), false, {}));
    session->trees().publish(before);

    JSONValue reply =
        call("device_fill",
             {{"selector", JSONValue::object({{"id", "pin"}})}, {"text", "4711"}, {"sensitive", true}})
            .json;
    // Equality of the whole reply matters: the node that an ordinary fill returns must be missing,
    // since its value could show the text.
    EXPECT_EQ(reply, JSONValue::object({{"verified", true}, {"typed", 4}}));
    ASSERT_TRUE(session->strandState().latest);
    // The fill looks at the screen while it works, but must not publish what it saw; the tree from
    // before is still the latest.
    EXPECT_EQ(session->strandState().latest->generation(), before.generation());
    // Hiding applies to what is returned. The controller still has to receive the text in full.
    EXPECT_EQ(fake->typed, std::vector<std::string>{"4711"});

    // A refusal that quotes the text reaches the agent scrubbed; the text never appears.
    fake->refuseText = "cannot type ";
    EXPECT_EQ(
        failure("device_fill",
                {{"selector", JSONValue::object({{"id", "pin"}})}, {"text", "4711"}, {"sensitive", true}}),
        "unsupported: cannot type [redacted]");
    // Settle output would describe the screen after the fill, so the combination is refused as a
    // bad argument.
    EXPECT_EQ(failure("device_fill", {{"selector", JSONValue::object({{"id", "pin"}})},
                                      {"text", "4711"},
                                      {"sensitive", true},
                                      {"settle", true}}),
              "invalidParams: Sensitive fill cannot include settle output.");
    // Three fills were asked for and one tap was made, so both refusals came before the field was
    // touched.
    EXPECT_EQ(fake->count("perform"), 1u);
}

// With neither action nor button the call only reads the alert. A press needs one of the two, and
// giving both is refused.
TEST_F(AgentVerbsTest, AlertsAreReadAndPressedOnlyWhenNamed) {
    // The decline button is spelled with a curly apostrophe, which the dismiss action has to
    // recognise. The two buttons lie side by side, so the place of a tap tells which one was
    // meant.
    auto dialog = [] {
        return screen({Node("alert")
                           .label("Allow notifications?")
                           .frame(0.1, 0.3, 0.8, 0.4)
                           .children({button("Don\u2019t Allow").frame(0.1, 0.6, 0.4, 0.1),
                                      button("Allow").frame(0.5, 0.6, 0.4, 0.1)})});
    };
    // Nothing here has the alert role, so there is no marked alert whose accept or dismiss button
    // could be chosen. A button that is named and found can still be pressed, with a warning.
    auto inApp = [] {
        return screen({Node("text").label("Save changes?"), button("Discard"), button("Keep")});
    };
    struct Case {
        const char* name;
        ControlNode screen;
        JSONObject args;
        std::string outcome; // "pressed <label>", "read", or the failure
    };
    // A button label is matched in any case, so allow finds Allow, but an action must be written
    // in lower case. An unknown label lists the buttons when the alert is marked; on an unmarked
    // screen it gives the message that no alert was found.
    const Case cases[] = {
        {"reading taps nothing", dialog(), {}, "read"},
        {"accept", dialog(), {{"action", "accept"}}, "pressed \"Allow\""},
        {"dismiss", dialog(), {{"action", "dismiss"}}, "pressed \"Don\u2019t Allow\""},
        {"named button, any case", dialog(), {{"button", "allow"}}, "pressed \"Allow\""},
        {"unmarked alert named by its button",
         inApp(),
         {{"button", "Discard"}},
         "pressed \"Discard\" with warning"},
        {"unmarked alert without a name",
         inApp(),
         {{"action", "accept"}},
         "notFound: No single unambiguous accessible alert is on screen. iOS simulator accessibility doesn't "
         "mark "
         "in-app alerts: name the button with button, or use device_tap."},
        {"no button for the action",
         inApp(),
         {{"button", "Delete"}},
         "notFound: No single unambiguous accessible alert is on screen. iOS simulator accessibility doesn't "
         "mark "
         "in-app alerts: name the button with button, or use device_tap."},
        {"unknown label",
         dialog(),
         {{"button", "Later"}},
         "notFound: Choose an unambiguous alert button by label. Buttons: Don\u2019t Allow, Allow."},
        {"action with a capital",
         dialog(),
         {{"action", "Accept"}},
         "invalidParams: Give action accept or dismiss, or button with its exact label."},
        {"action and button",
         dialog(),
         {{"action", "accept"}, {"button", "Allow"}},
         "invalidParams: Give action accept or dismiss, or button with its exact label."},
    };
    for (const auto& c : cases) {
        renew();
        fake->alertScreens = {c.screen};
        std::string outcome;
        auto future = startCall("device_handle_alert", c.args);
        try {
            JSONValue reply = finish(future).json;
            // The handled flag separates a press from a plain read, and the label is taken from
            // the reply rather than from the arguments.
            outcome = field(reply, "handled") == JSONValue(true)
                          ? "pressed " + field(reply, "pressed").encoded()
                          : "read";
            if (reply["warning"]) {
                outcome += " with warning";
            }
            // The tree of the reply is published, so its refs are usable at once.
            const JSONValue* alert = reply["alert"];
            ASSERT_TRUE(session->strandState().latest && alert && field(*alert, "ref").asString()) << c.name;
            // A ref begins with s and the generation of its tree, so for generation 7 it starts
            // with s7. Matching the latest published generation shows that the ref belongs to that
            // tree and not to an earlier one.
            EXPECT_EQ(field(*alert, "ref")
                          .asString()
                          ->rfind("s" + std::to_string(session->strandState().latest->generation()), 0),
                      0u)
                << c.name;
        } catch (...) {
            outcome = describe(std::current_exception());
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // A press makes exactly one tap; reads and failures make none.
        EXPECT_EQ(fake->count("perform"), outcome.rfind("pressed", 0) == 0 ? 1u : 0u) << c.name;
        if (outcome == "pressed \"Allow\"") {
            ASSERT_EQ(fake->gestures.size(), 1u);
            // The centre of Allow is 0.5 + 0.2 by 0.6 + 0.05, that is (0.7, 0.65). The centre of
            // the whole alert would be (0.5, 0.5), so this shows that the button itself was hit.
            EXPECT_EQ(fake->gestures[0], ControlGesture::tap(UnitRect{0.5, 0.6, 0.4, 0.1}.center()));
        }
    }
}

TEST_F(AgentVerbsTest, BackAndKeyboardAreTheControllers) {
    // The fake offers no back at first. The action list at the end holds a single goBack, so this
    // refused call did not reach the controller as an action.
    EXPECT_EQ(failure("device_go_back"), "unsupported: simulator has no semantic back navigation yet.");
    fake->offersBack = true;
    EXPECT_EQ(call("device_go_back").json, JSONValue::object({{"done", "back"}}));
    EXPECT_EQ(call("device_hide_keyboard").json, JSONValue::object({{"done", "hideKeyboard"}}));
    EXPECT_EQ(fake->actions(), (std::vector<std::string>{"goBack", "hideKeyboard"}));
}

TEST_F(AgentVerbsTest, ScrollToNeedsALastingSelector) {
    const std::string refusal =
        "invalidParams: device_scroll_to needs a persistent selector, not a snapshot ref.";
    fake->screens = {screen({button("OK")})};
    auto tree = onSession(session->trees().capture(meter(), false, {}));
    session->trees().publish(tree);
    EXPECT_EQ(failure("device_scroll_to", {}), refusal);
    // The ref comes from a tree that was just published, so it is refused for being a ref and not
    // for being unknown. A ref belongs to one captured tree, while scrolling looks at new ones.
    EXPECT_EQ(failure("device_scroll_to", {{"selector", JSONValue::object({{"ref", tree.nodes()[1]->ref}})}}),
              refusal);
    // From here the selector is good, so the message must be about the other argument. A null
    // distance is refused instead of falling back to a default.
    EXPECT_EQ(failure("device_scroll_to",
                      {{"selector", JSONValue::object({{"text", "OK"}})}, {"direction", "Down"}}),
              "invalidParams: Down is not a valid direction.");
    EXPECT_EQ(failure("device_scroll_to",
                      {{"selector", JSONValue::object({{"text", "OK"}})}, {"distance", nullptr}}),
              "invalidParams: distance must be a number from 0.05 to 0.9.");
    EXPECT_EQ(
        failure("device_scroll_to", {{"selector", JSONValue::object({{"text", "OK"}})}, {"maxSwipes", 0}}),
        "invalidParams: maxSwipes must be a whole number from 1 to 100.");
    // None of the refused calls above may have moved the screen.
    EXPECT_TRUE(fake->actions().empty());

    // Content comes from below: the swipe moves up, and each swipe is followed by its pause.
    fake->screens = {screen({button("OK"), button("Terms").frame(0.1, 1.3, 0.3, 0.1)}),
                     screen({button("OK"), button("Terms").frame(0.1, 0.6, 0.3, 0.1)})};
    auto started = clock.now();
    JSONValue reply = call("device_scroll_to", {{"selector", JSONValue::object({{"text", "Terms"}})}}).json;
    EXPECT_EQ(field(reply, "found"), JSONValue(true));
    EXPECT_EQ(field(reply, "scrolled"), JSONValue(1));
    EXPECT_EQ(field(field(reply, "node"), "label"), JSONValue("Terms"));
    // The virtual clock makes this exact: one swipe accounts for 200 ms, and finding the element
    // adds no further wait.
    EXPECT_EQ(clock.now() - started, 200ms);
    ASSERT_EQ(fake->gestures.size(), 1u);
    // The exact points belong to the scroll gesture's own test; here it is enough that the finger
    // starts lower than it ends.
    EXPECT_GT(fake->gestures[0].samples.front().point.y, fake->gestures[0].samples.back().point.y);
}

} // namespace
} // namespace obrisk
