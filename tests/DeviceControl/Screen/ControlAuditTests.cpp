#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceControl/Screen/ControlAudit.h"
#include "ScreenFixtures.h"

namespace obrisk {
namespace {

using testing::button;
using testing::Node;
using testing::screen;

// "rule ref" per finding, in order.
std::vector<std::string> audit(const ControlNode& raw) {
    std::vector<std::string> out;
    for (const JSONValue& finding : ControlAudit::findings(ControlTree(raw, 1))) {
        out.push_back(*finding["rule"]->asString() + " " + *finding["ref"]->asString());
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(ControlAudit, Rules) {
    struct Case {
        const char* name;
        ControlNode raw;
        Lines findings;
    } cases[] = {
        {"nothing interactive", Node("window").label(""), {}},
        {"blank label", screen({Node("button").label("  ").interactive()}), {"missingLabel s1e2"}},
        {"blank label with value", screen({Node("button").label("  ").value("3").interactive()}), {}},
        {"blank label, blank value", screen({Node("button").label("  ").value(" ").interactive()}), {}},
        {"blank label, empty value",
         screen({Node("button").label("  ").value("").interactive()}),
         {"missingLabel s1e2"}},
        {"narrow", screen({button("A").frame(0.1, 0.1, 0.07, 0.1)}), {"smallTarget s1e2"}},
        {"just big enough", screen({button("A").frame(0.1, 0.1, 0.075, 0.034)}), {}},
        {"centre on the edge", screen({button("A").frame(0.9, 0.9, 0.2, 0.2)}), {}},
        {"centre past the edge",
         screen({button("A").frame(0.9, 0.901, 0.2, 0.2), button("Cover").frame(0, 0, 2, 2)}),
         {"offScreen s1e2"}},
        {"order of rules",
         screen({button("Edit"), Node("cell").interactive().frame(0.5, 1.2, 0, 0.1),
                 button(" Edit\n").frame(0.5, 0.5, 0.3, 0.1)}),
         {"missingLabel s1e3", "smallTarget s1e3", "offScreen s1e3", "duplicateLabel s1e2",
          "duplicateLabel s1e4"}},
        {"duplicates need the same role",
         screen({button("Edit"), Node("cell").label("Edit").interactive().frame(0.5, 0.5, 0.3, 0.1),
                 Node("button").label("Edit")}),
         {}},
        {"covered by a later sibling",
         screen({button("Under").frame(0.4, 0.4, 0.2, 0.1),
                 Node("group").child(Node("view").label("Sheet").interactive().frame(0, 0, 1, 1))}),
         {"covered s1e2"}},
        {"ancestors and own children never cover",
         Node("view")
             .label("Full")
             .interactive()
             .frame(0, 0, 1, 1)
             .child(
                 button("Under").frame(0.4, 0.4, 0.2, 0.1).child(button("Inner").frame(0.4, 0.4, 0.2, 0.1))),
         {}},
        {"first coverer named",
         screen({button("Under").frame(0.4, 0.4, 0.2, 0.1), button("One").frame(0.45, 0.4, 0.1, 0.1),
                 button("Two").frame(0.3, 0.3, 0.4, 0.4)}),
         {"covered s1e2", "covered s1e3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audit(c.raw), c.findings) << c.name;
    }
}

TEST(ControlAudit, FindingJson) {
    auto findings =
        ControlAudit::findings(ControlTree(screen({Node("button").label("  ").interactive(),
                                                   Node("image").interactive().frame(0.5, 0.5, 0.3, 0.1)}),
                                           2));
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(
        findings[0].encoded(),
        R"({"detail":"A screen reader has nothing to say for this control.","label":"  ","ref":"s2e2","role":"button")"
        R"(,"rule":"missingLabel"})");
    EXPECT_EQ(
        findings[1].encoded(),
        R"({"detail":"A screen reader has nothing to say for this control.","label":null,"ref":"s2e3","role":"image")"
        R"(,"rule":"missingLabel"})");
    auto covered = ControlAudit::findings(
        ControlTree(screen({button("A").frame(0.4, 0.4, 0.2, 0.1), button("B").frame(0, 0, 1, 1)}), 3));
    ASSERT_EQ(covered.size(), 1u);
    EXPECT_EQ(*covered[0]["detail"]->asString(), "Its center is under s3e3.");
}

TEST(ControlTreeText, Lines) {
    ControlNode signIn = Node("button").label("Sign in").id("login").interactive().frame(0.4, 0.7, 0.2, 0.1);
    EXPECT_EQ(
        ControlTree::textLine(
            Node("button").ref("s3e7").label("Sign in").id("login").interactive().frame(0.4, 0.7, 0.2, 0.1)),
        "s3e7 button \"Sign in\" #login @0.50,0.75");
    EXPECT_EQ(ControlTree::textLine(Node("image").ref("s3e9").interactive().frame(0.05, 0.15, 0.1, 0.1)),
              "s3e9 image @0.10,0.20 tappable");
    EXPECT_EQ(ControlTree::textLine(
                  Node("field").ref("s2e4").value("abc").disabled().focused().frame(0.2, 0.45, 0.1, 0.1)),
              "s2e4 field =abc @0.25,0.50 disabled focused");
    EXPECT_EQ(ControlTree::textLine(
                  Node("text").ref("s1e1").label("Line one\nLine two").value("a\nb").frame(0, 0, 1, 1.625)),
              "s1e1 text \"Line one Line two\" =a b @0.50,0.81");

    ControlNode raw = Node("window")
                          .frame(0, 0, 1, 1)
                          .children({Node("group").label("Outer").child(
                                         Node("group").child(Node("group").label("Inner").child(signIn))),
                                     Node("text").nativeClass("UILabel"), Node("text").id("")});
    ControlTree tree(raw, 3);
    EXPECT_EQ(tree.text(true), "s3e5 button \"Sign in\" #login @0.50,0.75");
    EXPECT_EQ(tree.text(false), "s3e2 group \"Outer\" @0.25,0.15\n"
                                "  s3e4 group \"Inner\" @0.25,0.15\n"
                                "    s3e5 button \"Sign in\" #login @0.50,0.75\n"
                                "s3e7 text # @0.25,0.15");
    EXPECT_EQ(ControlTree(Node("window"), 1).text(false), "");
    EXPECT_EQ(ControlTree(Node("window").label("x"), 1).text(true), "");
}

} // namespace
} // namespace obrisk
