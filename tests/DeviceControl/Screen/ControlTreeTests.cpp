#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "DeviceControl/Screen/ControlDiff.h"
#include "DeviceControl/Screen/ControlTree.h"
#include "ScreenFixtures.h"

namespace obrisk {
namespace {

using testing::Node;

std::vector<std::string> refs(const std::vector<const ControlNode*>& nodes) {
    std::vector<std::string> out;
    for (const ControlNode* node : nodes) {
        out.push_back(node->ref);
    }
    return out;
}

std::vector<std::string> labels(const std::vector<ControlNode>& nodes) {
    std::vector<std::string> out;
    for (const ControlNode& node : nodes) {
        out.push_back(node.label.value_or("-"));
    }
    return out;
}

// root > (A > A1), B, with refs that must be ignored.
ControlNode sampleRaw() {
    return Node("window").ref("junk").label("root").children(
        {Node("group").ref("").label("A").child(Node("text").ref("").label("A1")),
         Node("button").ref("").label("B")});
}

// A deterministic tree of many shapes, for property checks.
ControlNode generatedTree(int seed, int count) {
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    std::vector<ControlNode> pool;
    for (int k = 0; k < count; ++k) {
        Node node(next() % 3 == 0 ? "button" : "text");
        node.label("item " + std::to_string(next() % 7));
        if (next() % 2) {
            node.interactive();
        }
        const size_t take = pool.empty() ? 0 : next() % std::min<size_t>(pool.size() + 1, 4);
        for (size_t c = 0; c < take; ++c) {
            node.child(pool.back());
            pool.pop_back();
        }
        pool.push_back(node);
    }
    Node root("window");
    root.children(pool);
    return root;
}

TEST(ControlTree, NumbersElementsInPreOrderAndFlattensThem) {
    ControlTree tree(sampleRaw(), 7);
    EXPECT_EQ(tree.generation(), 7);
    EXPECT_EQ(refs(tree.nodes()), (std::vector<std::string>{"s7e1", "s7e2", "s7e3", "s7e4"}));
    EXPECT_EQ(tree.nodes()[1]->label, "A");
    EXPECT_EQ(tree.nodes()[3]->label, "B");
    EXPECT_EQ(tree.nodes()[0], &tree.root());
    // Entries are whole elements: A still holds A1 with its new ref.
    ASSERT_EQ(tree.nodes()[1]->children.size(), 1u);
    EXPECT_EQ(tree.nodes()[1]->children[0].ref, "s7e3");

    ControlTree alone(Node("window"), 4);
    EXPECT_EQ(refs(alone.nodes()), std::vector<std::string>{"s4e1"});
    EXPECT_EQ(ControlTree(Node("window"), 0).root().ref, "s0e1");
}

TEST(ControlTree, RefsDifferOnlyInGenerationAndSurviveCopies) {
    ControlTree one(sampleRaw(), 1);
    ControlTree two(sampleRaw(), 2);
    EXPECT_EQ(one.nodes()[3]->ref, "s1e4");
    EXPECT_EQ(two.nodes()[3]->ref, "s2e4");
    ControlTree copy = one;
    one = two; // the copy keeps its own root alive
    EXPECT_EQ(copy.nodes()[3]->ref, "s1e4");
}

TEST(ControlTree, PropertiesOnGeneratedTrees) {
    for (int seed = 1; seed <= 20; ++seed) {
        ControlTree tree(generatedTree(seed, 60), seed);
        // Refs are unique and follow the entry position.
        std::set<std::string> seen;
        for (size_t k = 0; k < tree.nodes().size(); ++k) {
            EXPECT_EQ(tree.nodes()[k]->ref, "s" + std::to_string(seed) + "e" + std::to_string(k + 1));
            EXPECT_TRUE(seen.insert(tree.nodes()[k]->ref).second);
        }
        // Pruning keeps pre-order: the pruned tree's refs are a subsequence of the full tree's.
        const ControlNode pruned = tree.interactiveRoot();
        std::vector<std::string> keptRefs;
        std::vector<const ControlNode*> flat;
        ControlTree::flatten(pruned, flat);
        for (const ControlNode* node : flat) {
            keptRefs.push_back(node->ref);
        }
        std::vector<std::string> fullRefs = refs(tree.nodes());
        size_t at = 0;
        for (const std::string& ref : keptRefs) {
            while (at < fullRefs.size() && fullRefs[at] != ref) {
                ++at;
            }
            EXPECT_LT(at, fullRefs.size()) << ref;
        }
        for (size_t k = 1; k < flat.size(); ++k) {
            EXPECT_TRUE(flat[k]->interactive);
        }
        // A reading compared with another reading of the same screen has no differences.
        ControlTree again(generatedTree(seed, 60), seed + 100);
        ControlDiff diff(tree, again);
        EXPECT_TRUE(diff.isEmpty());
        EXPECT_TRUE(diff.added().empty() && diff.removed().empty() && diff.changed().empty());
        EXPECT_EQ(diff.unchanged(), static_cast<int64_t>(tree.nodes().size()));
        EXPECT_EQ(tree.signature(), again.signature());
    }
}

TEST(ControlNode, JsonForms) {
    ControlNode plain = Node("button").ref("s1e2").frame(0.123456, 0.5, 0.00005, -0.00005);
    EXPECT_EQ(
        plain.json(true).encoded(),
        R"({"frame":{"height":-0.0001,"width":0.0001,"x":0.1235,"y":0.5},"ref":"s1e2","role":"button"})");

    ControlNode full = Node("field")
                           .ref("s1e3")
                           .label("")
                           .value("v")
                           .id("email")
                           .nativeClass("UITextField")
                           .frame(0, 0, 1, 1)
                           .disabled()
                           .focused()
                           .interactive();
    EXPECT_EQ(
        full.json(false).encoded(),
        R"({"class":"UITextField","enabled":false,"focused":true,"frame":{"height":1.0,"width":1.0,"x":0.0,"y":0.0},)"
        R"("id":"email","interactive":true,"label":"","ref":"s1e3","role":"field","value":"v"})");

    ControlTree tree(sampleRaw(), 3);
    const std::string withChildren = tree.root().json(true).encoded();
    EXPECT_NE(withChildren.find(R"("children":[{"children":[{"frame")"), std::string::npos) << withChildren;
    EXPECT_EQ(tree.root().json(false).encoded().find("children"), std::string::npos);
    // A leaf has no children key even when asked.
    EXPECT_EQ(tree.nodes()[3]->json(true).encoded().find("children"), std::string::npos);
}

TEST(ControlNode, IsOnScreen) {
    struct Case {
        double x, y, width, height;
        bool onScreen;
    } cases[] = {
        {0.1, 0.1, 0, 0.1, false},       {0.1, 0.1, 0.1, 0, false},      {-0.5, -0.5, 1, 1, true},
        {0.5, 0.5, 1, 1, true},          {0.5, 0.5, 1.0002, 0.1, false}, {0.2, 0.9, 0.2, 0.2, true},
        {0.2, 0.95, 0.2, 0.1001, false}, {0.1, 0.1, -0.2, 0.1, false},
    };
    for (const Case& c : cases) {
        ControlNode node = Node("x").frame(c.x, c.y, c.width, c.height);
        EXPECT_EQ(node.isOnScreen(), c.onScreen) << c.x << "," << c.y << "," << c.width << "," << c.height;
    }
}

TEST(ControlNode, SignatureIgnoresRefInteractivityChildrenAndSubThousandthMoves) {
    ControlNode base = Node("button").label("OK").frame(0.25, 0.5, 0.1, 0.05);
    EXPECT_EQ(base.signature().frame, (std::array<int64_t, 4>{250, 500, 100, 50}));

    ControlNode other = Node("button")
                            .label("OK")
                            .ref("s9e9")
                            .interactive()
                            .child(Node("text"))
                            .frame(0.2501, 0.5, 0.1, 0.05);
    EXPECT_EQ(base.signature(), other.signature());
    EXPECT_EQ(base.identity(), other.identity());

    ControlNode moved = Node("button").label("OK").frame(0.252, 0.5, 0.1, 0.05);
    EXPECT_NE(base.signature(), moved.signature());
    ControlNode valued = Node("button").label("OK").value("").frame(0.25, 0.5, 0.1, 0.05);
    EXPECT_NE(base.signature(), valued.signature()); // absent differs from empty

    // Frames that are not finite never make the signature fail.
    EXPECT_EQ(signatureThousandths(std::nan("")), 0);
    EXPECT_EQ(signatureThousandths(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(signatureThousandths(-HUGE_VAL), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(signatureThousandths(-0.0005), -1); // halves away from zero
}

TEST(ControlSelector, MatchesSummaryAndEmptiness) {
    ControlTree tree(Node("window").children({
                         Node("button").label("Sign In").child(Node("button").label("inner")),
                         Node("field").value("Design"),
                         Node("field").label("Name").value("Design").id("name"),
                         Node("text").id("signature"),
                         Node("button").id("Login").nativeClass("UIButton"),
                     }),
                     3);
    ControlSelector byRole;
    byRole.role = "button";
    EXPECT_EQ(labels(tree.matches(byRole)), (std::vector<std::string>{"Sign In", "inner", "-"}));
    for (auto [index, expected] : std::vector<std::pair<int64_t, std::vector<std::string>>>{
             {0, {"Sign In"}}, {2, {"-"}}, {3, {}}, {5, {}}, {-1, {}}}) {
        byRole.index = index;
        EXPECT_EQ(labels(tree.matches(byRole)), expected) << index;
    }

    ControlSelector byText;
    byText.text = "sign";
    EXPECT_EQ(labels(tree.matches(byText)), (std::vector<std::string>{"Sign In", "-", "Name"}));
    byText.text = "";
    EXPECT_TRUE(tree.matches(byText).empty());

    ControlSelector byId;
    byId.id = "login";
    EXPECT_TRUE(tree.matches(byId).empty());
    byId.id = "Login";
    byId.nativeClass = "UIButton";
    EXPECT_EQ(tree.matches(byId).size(), 1u);

    ControlSelector byRef;
    byRef.ref = "s3e2";
    byRef.role = "button";
    EXPECT_EQ(labels(tree.matches(byRef)), std::vector<std::string>{"Sign In"});
    byRef.role = "link";
    EXPECT_TRUE(tree.matches(byRef).empty());
    byRef.ref = "s2e2";
    byRef.role.reset();
    EXPECT_TRUE(tree.matches(byRef).empty());

    ControlSelector none;
    EXPECT_EQ(tree.matches(none).size(), tree.nodes().size());
    EXPECT_EQ(none.summary(), "");
    none.index = 4;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.summary(), "index 4");
    EXPECT_FALSE(byRef.isEmpty());
}

TEST(ControlSelector, TextIgnoresCaseBeyondAscii) {
    struct Case {
        const char* label;
        const char* text;
        bool matches;
    } cases[] = {
        {"ÉCOLE primaire", "école", true}, {"Straße", "STRASSE", true}, // full case folding
        {"Cafe\xCC\x81", "CAFÉ", true}, // decomposed against composed accent
        {"Café", "cafe", false}, // accents still count
        {"ΣΟΦΙΑ", "σοφια", true},          {"Größe", "gröss", true},    {"OK", "ok!", false},
    };
    for (const Case& c : cases) {
        ControlSelector selector;
        selector.text = c.text;
        EXPECT_EQ(selector.matches(Node("text").label(c.label)), c.matches) << c.label << " / " << c.text;
    }
}

TEST(ControlSelector, Summary) {
    ControlSelector a;
    a.ref = "s2e7";
    EXPECT_EQ(a.summary(), "ref s2e7");
    ControlSelector b;
    b.id = "email";
    b.nativeClass = "UITextField";
    EXPECT_EQ(b.summary(), "id email, class UITextField");
    ControlSelector c;
    c.ref = "s1e1";
    c.id = "i";
    c.text = "say \"hi\"";
    c.role = "button";
    c.nativeClass = "K";
    c.index = 0;
    EXPECT_EQ(c.summary(), R"(ref s1e1, id i, text "say "hi"", role button, class K, index 0)");
}

TEST(ControlTree, InteractivePruning) {
    ControlTree tree(Node("window").children({
                         Node("group").children({Node("button").label("one").interactive(),
                                                 Node("button").label("two").interactive()}),
                         Node("list").label("list").interactive().child(
                             Node("cell").label("cell").interactive().child(Node("text").label("dropped"))),
                     }),
                     5);
    ControlNode pruned = tree.interactiveRoot();
    EXPECT_EQ(pruned.ref, "s5e1");
    EXPECT_EQ(labels(pruned.children), (std::vector<std::string>{"one", "two", "list"}));
    EXPECT_EQ(pruned.children[0].ref, "s5e3");
    ASSERT_EQ(pruned.children[2].children.size(), 1u);
    EXPECT_EQ(pruned.children[2].children[0].label, "cell");
    EXPECT_TRUE(pruned.children[2].children[0].children.empty());

    ControlTree quiet(Node("window").child(Node("group").child(Node("text"))), 1);
    EXPECT_TRUE(quiet.interactiveRoot().children.empty());
}

} // namespace
} // namespace obrisk
