#include "App/Panels/Inspector/InspectorTree.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

ControlNode node(std::string ref, std::string role, UnitRect frame = {0, 0, 1, 1},
                 std::vector<ControlNode> children = {}) {
    ControlNode n;
    n.ref = std::move(ref);
    n.role = std::move(role);
    n.frame = frame;
    n.children = std::move(children);
    return n;
}

ControlNode named(ControlNode n, std::string label) {
    n.label = std::move(label);
    return n;
}

std::vector<std::pair<std::string, int>> listed(const std::vector<InspectorRow>& rows) {
    std::vector<std::pair<std::string, int>> out;
    for (const InspectorRow& row : rows) {
        out.emplace_back(row.node.ref, row.depth);
    }
    return out;
}

using Listing = std::vector<std::pair<std::string, int>>;

// app > window > group(unnamed) > [button "Sign in", group "Box" > [text "Hello"]]
ControlNode sample() {
    ControlNode button = named(node("b", "button", {0.1, 0.1, 0.3, 0.1}), "Sign in");
    button.interactive = true;
    ControlNode hello = named(node("t", "text", {0.1, 0.5, 0.5, 0.1}), "Hello");
    ControlNode box = named(node("box", "group", {0, 0.4, 1, 0.4}, {hello}), "Box");
    ControlNode plain = node("g", "group", {0, 0, 1, 1}, {button, box});
    ControlNode window = node("w", "window", {0, 0, 1, 1}, {plain});
    return node("app", "application", {0, 0, 1, 1}, {window});
}

TEST(InspectorTreeRows, FlattensCollapsesSearchesAndReveals) {
    ControlNode root = sample();
    struct Case {
        const char* what;
        std::set<std::string> collapsed;
        std::string search;
        std::optional<std::string> revealing;
        Listing expected;
    };
    const std::vector<Case> cases{
        {"the unnamed group leaves its children one level up; the window stays",
         {},
         "",
         std::nullopt,
         {{"app", 0}, {"w", 1}, {"b", 2}, {"box", 2}, {"t", 3}}},
        {"the revealed group gets a row",
         {},
         "",
         "g",
         {{"app", 0}, {"w", 1}, {"g", 2}, {"b", 3}, {"box", 3}, {"t", 4}}},
        {"collapse hides the subtree",
         {"box"},
         "",
         std::nullopt,
         {{"app", 0}, {"w", 1}, {"b", 2}, {"box", 2}}},
        {"collapsing a flattened group does nothing",
         {"g"},
         "",
         std::nullopt,
         {{"app", 0}, {"w", 1}, {"b", 2}, {"box", 2}, {"t", 3}}},
        {"a collapsed root is the only row", {"app"}, "", std::nullopt, {{"app", 0}}},
        {"a search lists matches flat and ignores collapse", {"box", "w"}, "HELLO", std::nullopt, {{"t", 0}}},
        {"a search by role in another case", {}, "Button", std::nullopt, {{"b", 0}}},
        {"a label in another case", {}, "box", std::nullopt, {{"box", 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listed(InspectorTree::rows(root, c.collapsed, c.search, c.revealing)), c.expected)
            << c.what;
    }
    std::vector<InspectorRow> rows = InspectorTree::rows(root, {}, "", std::nullopt);
    EXPECT_TRUE(rows[0].hasChildren);
    EXPECT_FALSE(rows[2].hasChildren);
    EXPECT_TRUE(InspectorTree::rows(root, {}, "zzz", std::nullopt).empty());
    ControlNode onlyRef = node("xyzzy", "text");
    EXPECT_TRUE(InspectorTree::rows(onlyRef, {}, "xyzzy", std::nullopt).empty()) << "refs are not searched";
}

TEST(InspectorTreeRows, NamedOrInteractiveGroupsKeepTheirRow) {
    ControlNode leaf = node("leaf", "text");
    ControlNode group = node("g", "other", {0, 0, 1, 1}, {leaf});
    for (auto change : std::vector<std::function<void(ControlNode&)>>{
             [](ControlNode& n) { n.label = " "; }, [](ControlNode& n) { n.interactive = true; },
             [](ControlNode& n) { n.id = "x"; }}) {
        ControlNode shown = group;
        change(shown);
        ControlNode root = node("r", "application", {0, 0, 1, 1}, {shown});
        EXPECT_EQ(listed(InspectorTree::rows(root, {}, "", std::nullopt)),
                  (Listing{{"r", 0}, {"g", 1}, {"leaf", 2}}));
    }
    ControlNode single = node("r", "button");
    std::vector<InspectorRow> rows = InspectorTree::rows(single, {}, "", std::nullopt);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_FALSE(rows[0].hasChildren);
}

TEST(InspectorTreeSelector, BuildsFromIdTextOrRoleWithAnIndexAmongMatches) {
    ControlNode first = named(node("s1", "button"), "Sign in");
    ControlNode apple = named(node("s2", "button"), "Sign in with Apple");
    ControlNode valued = node("v", "textField");
    valued.value = "mail@example.com";
    ControlNode blankId = node("n", "image");
    blankId.id = "";
    blankId.label = "";
    blankId.nativeClass = "UIImageView";
    ControlNode withId = named(node("i", "button"), "Next");
    withId.id = "next/button";
    ControlNode root = node("r", "application", {0, 0, 1, 1}, {first, apple, valued, blankId, withId});

    EXPECT_EQ(InspectorTree::selectorJSON(first, root), R"({"index":0,"role":"button","text":"Sign in"})");
    EXPECT_EQ(InspectorTree::selectorJSON(apple, root), R"({"role":"button","text":"Sign in with Apple"})");
    EXPECT_EQ(InspectorTree::selectorJSON(valued, root), R"({"role":"textField","text":"mail@example.com"})");
    EXPECT_EQ(InspectorTree::selectorJSON(blankId, root), R"({"nativeClass":"UIImageView","role":"image"})");
    EXPECT_EQ(InspectorTree::selectorJSON(withId, root), R"({"id":"next/button"})");

    // find walks the same matches: the index picks among them, out of range finds none.
    ControlSelector sign{.text = "sign in", .role = "button"};
    EXPECT_EQ(InspectorTree::find(sign, root)->ref, "s1");
    sign.index = 1;
    EXPECT_EQ(InspectorTree::find(sign, root)->ref, "s2");
    sign.index = 5;
    EXPECT_FALSE(InspectorTree::find(sign, root));
    sign.index = -1;
    EXPECT_FALSE(InspectorTree::find(sign, root));
    EXPECT_EQ(InspectorTree::find(ControlSelector{.ref = "s2"}, root)->ref, "r")
        << "a ref alone selects nothing";
}

TEST(InspectorTreeHit, SolidElementsWinAndSeeThroughContainersFallBack) {
    ControlNode under = named(node("under", "button", {0, 0, 0.5, 0.5}), "Under");
    ControlNode over = named(node("over", "button", {0.25, 0.25, 0.5, 0.5}), "Over");
    ControlNode glass = node("glass", "group", {0, 0.5, 1, 0.5});
    ControlNode window = node("w", "window", {0, 0, 1, 1}, {under, over, glass});
    ControlNode root = node("app", "application", {0, 0, 1, 1}, {window});
    struct Case {
        UnitPoint point;
        std::optional<std::string> ref;
        bool solid;
    };
    const std::vector<Case> cases{
        {{0.3, 0.3}, "over", true}, // overlapping siblings: the later one
        {{0.1, 0.1}, "under", true},
        {{0.5, 0.5}, "over", true}, // a solid child beats a later see-through sibling
        {{0.9, 0.9}, "app", true}, // only see-through containers under it: the solid root
        {{0.75, 0.75}, "over", true}, // right and bottom edges are inside
        {{1.5, 0.5}, std::nullopt, false},
        {{std::nan(""), 0.5}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::optional<InspectorHit> found = InspectorTree::hit(c.point, root);
        ASSERT_EQ(found.has_value(), c.ref.has_value()) << c.point.x << "," << c.point.y;
        if (found) {
            EXPECT_EQ(found->node.ref, *c.ref) << c.point.x << "," << c.point.y;
            EXPECT_EQ(found->solid, c.solid);
        }
    }
    // Without a solid root, the deepest see-through node under the point is the answer.
    std::optional<InspectorHit> found = InspectorTree::hit({0.9, 0.9}, window);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->node.ref, "glass");
    EXPECT_FALSE(found->solid);
}

TEST(InspectorTreeHelpers, AncestorsAndTitles) {
    ControlNode root = sample();
    EXPECT_EQ(InspectorTree::ancestors("t", root), (std::vector<std::string>{"app", "w", "g", "box"}));
    EXPECT_EQ(InspectorTree::ancestors("app", root), std::vector<std::string>{});
    EXPECT_FALSE(InspectorTree::ancestors("nope", root));

    ControlNode titled = node("x", "button");
    EXPECT_FALSE(InspectorTitle::text(titled));
    titled.label = "button";
    titled.value = "";
    titled.id = "go";
    EXPECT_EQ(InspectorTitle::text(titled), "go");
    titled.value = "On";
    EXPECT_EQ(InspectorTitle::text(titled), "On");
}

} // namespace
} // namespace obrisk
