// device_snapshot's arguments, its status-bar-only test and its reply.

#include "DeviceControl/Session/ControlSnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

ControlNode snapshotScreen(std::optional<std::string> rootLabel, int children, bool oneInteractive = false) {
    ControlNode root{.role = "window", .label = std::move(rootLabel), .frame = {0, 0, 1, 1}};
    for (int i = 0; i < children; ++i) {
        root.children.push_back(ControlNode{.role = "text",
                                            .label = "9:4" + std::to_string(i),
                                            .frame = {0.1 * i, 0, 0.1, 0.05},
                                            .interactive = oneInteractive && i == 0});
    }
    return root;
}

TEST(ControlSnapshot, StatusBarOnlyTrees) {
    struct Case {
        std::string name;
        ControlNode root;
        bool statusBarOnly;
    };
    const std::vector<Case> cases = {
        {"root and five texts", snapshotScreen(std::nullopt, 5), true},
        {"root alone", snapshotScreen(std::nullopt, 0), true},
        {"empty label", snapshotScreen("", 5), true},
        {"blank and tab label", snapshotScreen(" \t\xC2\xA0", 5), true},
        {"seven elements", snapshotScreen(std::nullopt, 6), false},
        {"one interactive", snapshotScreen(std::nullopt, 5, true), false},
        {"labelled root", snapshotScreen("Settings", 5), false},
        // A line break is not a blank.
        {"line break label", snapshotScreen("\n", 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isStatusBarOnly(ControlTree(c.root, 1)), c.statusBarOnly);
    }
}

TEST(ControlSnapshot, RequestAndReply) {
    auto request = ControlSnapshotRequest::read(ControlArgs(JSONObject{{"format", nullptr}}));
    EXPECT_FALSE(request.treeForm);
    EXPECT_FALSE(request.interactiveOnly);
    request =
        ControlSnapshotRequest::read(ControlArgs(JSONObject{{"format", "tree"}, {"interactiveOnly", true}}));
    EXPECT_TRUE(request.treeForm);
    EXPECT_TRUE(request.interactiveOnly);
    struct Failure {
        JSONObject args;
        std::string message;
    };
    for (const Failure& f : std::vector<Failure>{
             {{{"format", "json"}}, "format must be tree or text."},
             {{{"format", "Text"}}, "format must be tree or text."},
             {{{"format", ""}}, "format must be tree or text."},
             {{{"format", 1}}, "format must be a string."},
             {{{"interactiveOnly", "yes"}, {"format", "json"}}, "interactiveOnly must be true or false."},
         }) {
        SCOPED_TRACE(f.message);
        try {
            ControlSnapshotRequest::read(ControlArgs(f.args));
            ADD_FAILURE() << "no failure";
        } catch (const ControlInvalid& invalid) {
            EXPECT_EQ(invalid.message(), f.message);
        }
    }

    ControlNode root = snapshotScreen("Home", 2, true);
    ControlTree tree(root, 4);
    JSONObject text = snapshotReplyJSON(tree, false, ControlSnapshotRequest{}, std::nullopt);
    EXPECT_EQ(text.at("source"), JSONValue("accessibility"));
    EXPECT_EQ(text.at("snapshot"), JSONValue(4));
    EXPECT_EQ(text.at("nodeCount"), JSONValue(3));
    EXPECT_EQ(text.at("text"), JSONValue(tree.text(false)));
    EXPECT_FALSE(text.contains("warning"));
    // Pruned to interactive elements, the count still names every element.
    JSONObject pruned = snapshotReplyJSON(tree, true, {true, true}, "careful");
    EXPECT_EQ(pruned.at("source"), JSONValue("ocr"));
    EXPECT_EQ(pruned.at("nodeCount"), JSONValue(3));
    EXPECT_EQ(pruned.at("root"), tree.interactiveRoot().json(true));
    EXPECT_EQ(pruned.at("warning"), JSONValue("careful"));
    EXPECT_FALSE(pruned.contains("text"));
}

} // namespace
} // namespace obrisk
