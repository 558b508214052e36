#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/ControlAlert.h"
#include "ScreenFixtures.h"

namespace obrisk {
namespace {

using testing::button;
using testing::Node;
using testing::screen;

std::vector<std::string> alertLabels(const std::vector<ControlNode>& nodes) {
    std::vector<std::string> out;
    for (const ControlNode& node : nodes) {
        out.push_back(node.label.value_or("-"));
    }
    return out;
}

std::string chooseMessage(const ControlAlert& alert, std::optional<std::string> action,
                          std::optional<std::string> label) {
    try {
        return "chose " + alert.choose(action, label).label.value_or("-");
    } catch (const ControlError& error) {
        return error.reason();
    }
}

ControlAlert alertWithButtons(std::vector<ControlNode> buttons) {
    auto parsed = ControlAlert::parse(
        ControlTree(screen({Node("alert").frame(0.1, 0.3, 0.8, 0.4).children(buttons)}), 1));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(ControlAlert{});
}

TEST(ControlAlert, ParsesDialogTextAndButtons) {
    ControlTree tree(
        screen({Node("text").label("Behind"),
                Node("alert")
                    .label("Delete photo?")
                    .frame(0.1, 0.3, 0.8, 0.4)
                    .children({Node("text").label("This cannot be undone."), Node("image").id("icon"),
                               button("Cancel"), button("Delete").child(Node("text").label("inner")),
                               button("Hidden").frame(0.1, 1.2, 0.2, 0.1)})}),
        1);
    auto alert = ControlAlert::parse(tree);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->root.ref, "s1e3");
    EXPECT_FALSE(alert->inferred);
    EXPECT_EQ(alertLabels(alert->buttons), (std::vector<std::string>{"Cancel", "Delete"}));
    EXPECT_EQ(alert->text, "Delete photo?\nThis cannot be undone.\nHidden");
    EXPECT_EQ(chooseMessage(*alert, "dismiss", std::nullopt), "chose Cancel");
    EXPECT_EQ(chooseMessage(*alert, "accept", std::nullopt),
              "Choose an unambiguous alert button by label. Buttons: Cancel, Delete.");
    EXPECT_EQ(chooseMessage(*alert, std::nullopt, std::nullopt), "chose Cancel");
    EXPECT_EQ(chooseMessage(*alert, "accept", " delete\n"), "chose Delete");

    const std::string json = alert->json().encoded();
    EXPECT_EQ(
        json.rfind(R"({"alert":{"frame":{"height":0.4,"width":0.8,"x":0.1,"y":0.3},"label":"Delete photo?")",
                   0),
        0u);
    EXPECT_NE(json.find(R"("handled":false,"text":"Delete photo?\nThis cannot be undone.\nHidden"})"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("warning"), std::string::npos);
}

TEST(ControlAlert, FindsExactlyOneOutermostDialog) {
    ControlNode sheet =
        Node("sheet")
            .frame(0, 0.5, 1, 0.5)
            .children({button("Share"), Node("alert").frame(0.1, 0.6, 0.8, 0.2).child(button("OK"))});
    auto nested = ControlAlert::parse(ControlTree(screen({sheet}), 1));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->root.role, "sheet");
    EXPECT_EQ(alertLabels(nested->buttons), (std::vector<std::string>{"Share", "OK"}));

    EXPECT_FALSE(ControlAlert::parse(ControlTree(screen({sheet, sheet}), 1)));
    EXPECT_FALSE(ControlAlert::parse(ControlTree(screen({}), 1)));
    // A dialog needs an on-screen button.
    EXPECT_FALSE(ControlAlert::parse(ControlTree(
        screen({Node("alert").frame(0, 0, 1, 1).child(button("Flat").frame(0.1, 0.1, 0, 0.1))}), 1)));
    EXPECT_FALSE(ControlAlert::isPresent(Node("alert").frame(0, 0, 1, 1)));
    EXPECT_TRUE(ControlAlert::isPresent(Node("alert").frame(0, 0, 1, 1).child(button("OK"))));
}

TEST(ControlAlert, DialogTests) {
    struct Case {
        const char* name;
        ControlNode node;
        bool dialog;
    } cases[] = {
        {"alert role", Node("alert"), true},
        {"off screen", Node("alert").frame(0, 1.5, 1, 0.2), false},
        {"button with alert class", Node("button").nativeClass("UIAlertButton"), false},
        {"alert class", Node("other").nativeClass("UIAlertControllerView"), true},
        {"dialog class", Node("other").nativeClass("MaterialDialog"), true},
        {"parent panel id", Node("other").id("com.example:id/parentPanel"), true},
        {"grant dialog id", Node("other").id("com.android.permissioncontroller:id/grant_dialog"), true},
        {"content too tall", Node("other").id("android:id/content").frame(0.1, 0, 0.8, 0.9), false},
        {"floating content", Node("other").id("android:id/content").frame(0.1, 0.2, 0.8, 0.5), true},
        {"wide content", Node("other").id("android:id/content").frame(0, 0.2, 1, 0.5), false},
        {"wide content with alert ids",
         Node("other")
             .id("android:id/content")
             .frame(0, 0.2, 1, 0.5)
             .child(Node("group").child(Node("text").id("ANDROID:ID/ALERTTITLE"))),
         true},
        {"content id case counts", Node("other").id("Android:id/content").frame(0.1, 0.2, 0.8, 0.5), false},
        {"permission prompt", Node("other").child(Node("button").id("kTCCServicePhotos")), true},
        {"permission button too deep",
         Node("other").child(Node("group").child(Node("button").id("kTCCServicePhotos"))), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControlAlert::isDialog(c.node), c.dialog) << c.name;
    }
}

TEST(ControlAlert, CellButtonsAndLabels) {
    ControlNode cell =
        Node("cell").interactive().child(Node("group").child(Node("text").label("Allow Once")));
    auto made = ControlAlert::button(cell);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->label, "Allow Once");
    EXPECT_EQ(made->children.size(), 1u);

    EXPECT_FALSE(ControlAlert::button(Node("cell").child(Node("text").label("x")))); // not interactive
    EXPECT_FALSE(
        ControlAlert::button(Node("cell").label("own").interactive().child(Node("text").label("x"))));
    EXPECT_FALSE(ControlAlert::button(Node("cell").interactive().child(Node("text")))); // no label inside
    auto empty = ControlAlert::button(
        Node("cell").interactive().children({Node("text").label(""), Node("text").label("x")}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->label, "");

    // The cell's inner labels belong to the button; an unlabelled-cell-free cell goes to the text.
    auto alert = ControlAlert::parse(
        ControlTree(screen({Node("alert")
                                .frame(0.1, 0.3, 0.8, 0.4)
                                .children({Node("text").label("Allow access?"), cell,
                                           Node("cell").label("Info").child(Node("text").label("more"))})}),
                    1));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alertLabels(alert->buttons), std::vector<std::string>{"Allow Once"});
    EXPECT_EQ(alert->text, "Allow access?\nInfo\nmore");
    EXPECT_EQ(chooseMessage(*alert, "accept", std::nullopt), "chose Allow Once");
}

TEST(ControlAlert, ChoosesByWordOrLabel) {
    struct Case {
        std::vector<ControlNode> buttons;
        std::optional<std::string> action;
        std::optional<std::string> label;
        std::string expected;
    } cases[] = {
        {{button(" Don\u2019t Allow\n"), button("OK")}, "dismiss", std::nullopt, "chose  Don\u2019t Allow\n"},
        {{button("Don\u2019t Allow"), button("OK")}, "accept", std::nullopt, "chose OK"},
        {{button("Allow While Using App"), button("Don't Allow")},
         "accept",
         std::nullopt,
         "chose Allow While Using App"},
        {{button("OK, Got It")},
         "accept",
         std::nullopt,
         "Choose an unambiguous alert button by label. Buttons: OK, Got It."},
        {{button("OK"), button("Allow")},
         "accept",
         std::nullopt,
         "Choose an unambiguous alert button by label. Buttons: OK, Allow."},
        {{button("OK").disabled(), button("Allow")}, "accept", std::nullopt, "chose Allow"},
        {{button("OK").disabled()},
         "accept",
         std::nullopt,
         "Choose an unambiguous alert button by label. Buttons: OK."},
        {{button("OK"), button("Ok")},
         std::nullopt,
         "ok",
         "Choose an unambiguous alert button by label. Buttons: OK, Ok."},
        {{button("Nein"), button("Ja")},
         "dismiss",
         std::nullopt,
         "Choose an unambiguous alert button by label. Buttons: Nein, Ja."},
        {{Node("button").frame(0.1, 0.5, 0.2, 0.1)},
         "accept",
         std::nullopt,
         "Choose an unambiguous alert button by label. Buttons: ."},
        {{button("ÉTEINDRE"), button("Annuler")}, std::nullopt, "éteindre", "chose ÉTEINDRE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseMessage(alertWithButtons(c.buttons), c.action, c.label), c.expected)
            << c.action.value_or("-") << " / " << c.label.value_or("-");
    }
}

TEST(ControlAlert, NamingInfersAlertFromButtonLabel) {
    ControlTree tree(screen({Node("text").label("Unsaved changes"), button("Save"), button("Cancel"),
                             button("Offscreen").frame(0, 2, 0.1, 0.1)}),
                     1);
    EXPECT_FALSE(ControlAlert::parse(tree));
    auto alert = ControlAlert::naming(" save ", tree);
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->inferred);
    EXPECT_EQ(alert->root.ref, "s1e1");
    EXPECT_EQ(alertLabels(alert->buttons), (std::vector<std::string>{"Save", "Cancel"}));
    EXPECT_EQ(alert->text, "Unsaved changes\nOffscreen");
    EXPECT_NE(
        alert->json().encoded().find(
            R"("warning":"No alert element is exposed here, so this acted on the screen button with that exact label. Check the result.")"),
        std::string::npos);
    EXPECT_EQ(chooseMessage(*alert, std::nullopt, "Save"), "chose Save");

    EXPECT_FALSE(ControlAlert::naming("Delete", tree));
    EXPECT_FALSE(ControlAlert::naming("Offscreen", tree));
    EXPECT_FALSE(ControlAlert::naming("Save", ControlTree(screen({Node("text").label("Save")}), 1)));
}

TEST(ControlAlert, PasscodeWarning) {
    const std::string message = "A system or authentication prompt is visible. Ask the person to respond; "
                                "never enter a device passcode.";
    struct Case {
        const char* name;
        ControlNode raw;
        bool warned;
    } cases[] = {
        {"touch id label", screen({Node("text").label("Use Touch ID")}), true},
        {"passcode id", screen({Node("field").id("PasscodeField")}), true},
        {"no blank in id", screen({Node("button").id("TouchIDButton")}), false},
        {"face id across label and id", screen({Node("text").label("Face").id("ID")}), true},
        {"class", screen({Node("view").nativeClass("BiometricKitView")}), true},
        {"any alert", screen({Node("alert").frame(0.1, 0.3, 0.8, 0.4).child(button("OK"))}), true},
        {"plain screen", screen({button("Continue")}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControlAlert::warning(c.raw), c.warned ? std::optional<std::string>(message) : std::nullopt)
            << c.name;
    }
}

} // namespace
} // namespace obrisk
