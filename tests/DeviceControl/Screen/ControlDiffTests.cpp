#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceControl/Screen/ControlDiff.h"
#include "ScreenFixtures.h"

namespace obrisk {
namespace {

using testing::Node;
using testing::screen;

std::vector<std::string> diffLabels(const std::vector<const ControlNode*>& nodes) {
    std::vector<std::string> out;
    for (const ControlNode* node : nodes) {
        out.push_back(node->label.value_or("-"));
    }
    return out;
}

TEST(ControlDiff, SameScreenInAnotherGenerationIsEmpty) {
    ControlNode raw =
        screen({Node("button").label("A"), Node("text").label("B").child(Node("text").label("C"))});
    ControlTree before(raw, 1);
    ControlTree after(raw, 2);
    ControlDiff diff(before, after);
    EXPECT_TRUE(diff.isEmpty());
    EXPECT_EQ(diff.unchanged(), 4);
    EXPECT_EQ(diff.json().encoded(), R"({"added":[],"changed":[],"moved":0,"removed":[],"unchanged":4})");
    EXPECT_TRUE(ControlDiff(before, before).isEmpty());
}

TEST(ControlDiff, ClassifiesPairs) {
    struct Case {
        const char* name;
        ControlNode before;
        ControlNode after;
        const char* json; // of the difference of one element beside the root
    } cases[] = {
        {"value appears", Node("field").id("f"), Node("field").id("f").value("hello"),
         R"({"added":[],"changed":[{"frame":{"height":0.1,"width":0.3,"x":0.1,"y":0.1},"id":"f","ref":"s2e2",)"
         R"("role":"field","value":"hello","was":{"value":null}}],"moved":0,"removed":[],"unchanged":1})"},
        {"focus and move", Node("switch").label("S"),
         Node("switch").label("S").focused().frame(0.5, 0.5, 0.1, 0.1),
         R"({"added":[],"changed":[{"focused":true,"frame":{"height":0.1,"width":0.1,"x":0.5,"y":0.5},"label":"S",)"
         R"("ref":"s2e2","role":"switch","was":{"focused":false}}],"moved":0,"removed":[],"unchanged":1})"},
        {"enabled", Node("button").label("Go").disabled(), Node("button").label("Go").value("x"),
         R"({"added":[],"changed":[{"frame":{"height":0.1,"width":0.3,"x":0.1,"y":0.1},"label":"Go","ref":"s2e2",)"
         R"("role":"button","value":"x","was":{"enabled":false,"value":null}}],"moved":0,"removed":[],"unchanged":1})"},
        {"moved", Node("button").label("M").frame(0.1, 0.1, 0.1, 0.1),
         Node("button").label("M").frame(0.2, 0.1, 0.1, 0.1),
         R"({"added":[],"changed":[],"moved":1,"removed":[],"unchanged":1})"},
        {"sub-thousandth", Node("button").label("M").frame(0.25, 0.1, 0.1, 0.1),
         Node("button").label("M").frame(0.2501, 0.1, 0.1, 0.1),
         R"({"added":[],"changed":[],"moved":0,"removed":[],"unchanged":2})"},
        {"relabelled", Node("text").label("Old"), Node("text").label("New"),
         R"({"added":[{"frame":{"height":0.1,"width":0.3,"x":0.1,"y":0.1},"label":"New","ref":"s2e2","role":"text"}],)"
         R"("changed":[],"moved":0,"removed":[{"label":"Old","role":"text"}],"unchanged":1})"},
        {"interactive only", Node("text").label("T"), Node("text").label("T").interactive(),
         R"({"added":[],"changed":[],"moved":0,"removed":[],"unchanged":2})"},
    };
    for (const Case& c : cases) {
        ControlDiff diff(ControlTree(screen({c.before}), 1), ControlTree(screen({c.after}), 2));
        EXPECT_EQ(diff.json().encoded(), c.json) << c.name;
    }
}

TEST(ControlDiff, PairsRepeatedIdentitiesInOrder) {
    auto cells = [](int count, const char* lastValue) {
        std::vector<ControlNode> out;
        for (int k = 0; k < count; ++k) {
            Node cell("cell");
            cell.label("Row");
            if (k == count - 1) {
                cell.value(lastValue);
            }
            out.push_back(cell);
        }
        return screen(out);
    };
    // Losing the last cell removes the old tree's last cell, whatever its state.
    ControlDiff shrunk(ControlTree(cells(5, "last"), 1), ControlTree(cells(4, "last"), 2));
    EXPECT_EQ(shrunk.unchanged(), 4); // root and three equal cells
    ASSERT_EQ(shrunk.changed().size(), 1u); // the fourth cell now carries the value
    ASSERT_EQ(shrunk.removed().size(), 1u);
    EXPECT_EQ(shrunk.removed()[0]->ref, "s1e6");

    ControlDiff grown(ControlTree(cells(5, ""), 1), ControlTree(cells(6, ""), 2));
    ASSERT_EQ(grown.added().size(), 1u);
    EXPECT_EQ(grown.added()[0]->ref, "s2e7");
    EXPECT_TRUE(grown.removed().empty());

    // A gained child is added while its parent stays unchanged.
    ControlDiff nested(ControlTree(screen({Node("group").label("G")}), 1),
                       ControlTree(screen({Node("group").label("G").child(Node("text").label("new"))}), 2));
    EXPECT_EQ(nested.unchanged(), 2);
    EXPECT_EQ(diffLabels(nested.added()), std::vector<std::string>{"new"});
}

} // namespace
} // namespace obrisk
