// The helper's element tree as control nodes: pre-order refs under the root window, frames clamped
// to the screen, absent ids and classes, flags and roles carried over, and unreadable replies.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidTreeMapping.h"
#include "EmulatorGRPC/WireBytes.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

AndroidUINode treeNode(std::string className, std::int32_t left, std::int32_t top, std::int32_t right,
                       std::int32_t bottom, std::uint16_t flags = AndroidUINode::Flags::enabled) {
    AndroidUINode node;
    node.className = std::move(className);
    node.left = left;
    node.top = top;
    node.right = right;
    node.bottom = bottom;
    node.flags.raw = flags;
    return node;
}

void expectFrame(const UnitRect& frame, UnitRect expected) {
    EXPECT_NEAR(frame.x, expected.x, 1e-12);
    EXPECT_NEAR(frame.y, expected.y, 1e-12);
    EXPECT_NEAR(frame.width, expected.width, 1e-12);
    EXPECT_NEAR(frame.height, expected.height, 1e-12);
}

TEST(AndroidTreeMapping, NamesNodesInPreOrderUnderTheRootWindow) {
    AndroidUITree tree;
    tree.width = 1000;
    tree.height = 2000;
    AndroidUINode first = treeNode("android.widget.FrameLayout", 0, 0, 1000, 2000);
    AndroidUINode button = treeNode("android.widget.Button", 100, 500, 600, 700,
                                    AndroidUINode::Flags::enabled | AndroidUINode::Flags::clickable |
                                        AndroidUINode::Flags::focused);
    button.text = "Save";
    button.resourceID = "com.example:id/save";
    first.children.push_back(button);
    AndroidUINode second = treeNode("", -50, 1900, 1200, 2500, 0);
    tree.windows = {first, second};

    ControlNode root = AndroidTreeMapping::root(tree);
    EXPECT_EQ(root.ref, "e0");
    EXPECT_EQ(root.role, "window");
    expectFrame(root.frame, UnitRect{0, 0, 1, 1});
    EXPECT_TRUE(root.enabled);
    EXPECT_FALSE(root.focused || root.interactive);
    EXPECT_FALSE(root.label || root.value || root.id || root.nativeClass);
    ASSERT_EQ(root.children.size(), 2u);
    ASSERT_EQ(root.children[0].children.size(), 1u);
    EXPECT_EQ(root.children[0].ref, "e1");
    EXPECT_EQ(root.children[0].children[0].ref, "e2");
    EXPECT_EQ(root.children[1].ref, "e3");

    const ControlNode& save = root.children[0].children[0];
    expectFrame(save.frame, UnitRect{0.1, 0.25, 0.5, 0.1});
    EXPECT_EQ(save.role, AndroidRole::role(button));
    EXPECT_EQ(save.label, AndroidRole::label(button));
    EXPECT_EQ(save.id, "com.example:id/save");
    EXPECT_EQ(save.nativeClass, "android.widget.Button");
    EXPECT_TRUE(save.enabled && save.focused);
    EXPECT_EQ(save.interactive, AndroidRole::isInteractive(button));

    // Past the screen's edges the frame is cut at them; no id or class when they are empty.
    const ControlNode& edge = root.children[1];
    expectFrame(edge.frame, UnitRect{0, 0.95, 1, 0.05});
    EXPECT_FALSE(edge.id || edge.nativeClass);
    EXPECT_FALSE(edge.enabled);
}

TEST(AndroidTreeMapping, NodesOffTheScreenHaveNoSize) {
    AndroidUITree tree;
    tree.width = 100;
    tree.height = 100;
    tree.windows = {treeNode("a", -40, 10, -10, 20), treeNode("b", 10, -30, 20, -5),
                    treeNode("c", 50, 50, 40, 40)};
    ControlNode root = AndroidTreeMapping::root(tree);
    expectFrame(root.children[0].frame, UnitRect{0, 0.1, 0, 0.1});
    expectFrame(root.children[1].frame, UnitRect{0.1, 0, 0.1, 0});
    expectFrame(root.children[2].frame, UnitRect{0.5, 0.5, 0, 0});
}

TEST(AndroidTreeMapping, AReplyThatIsNoTreeIsRefused) {
    auto i32 = [](WireBytes& out, std::int32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
        }
    };
    WireBytes empty;
    i32(empty, 1080);
    i32(empty, 2400);
    i32(empty, 0);
    i32(empty, 0);
    ControlNode root = AndroidTreeMapping::fromReply(empty);
    EXPECT_EQ(root.ref, "e0");
    EXPECT_TRUE(root.children.empty());

    WireBytes noWidth;
    i32(noWidth, 0);
    i32(noWidth, 2400);
    i32(noWidth, 0);
    i32(noWidth, 0);
    for (const WireBytes& body : {WireBytes{}, WireBytes{1, 2, 3}, noWidth}) {
        try {
            AndroidTreeMapping::fromReply(body);
            ADD_FAILURE() << "an unreadable tree was mapped";
        } catch (const ControlError& error) {
            EXPECT_EQ(error.kind(), ControlError::Kind::failed);
            EXPECT_EQ(error.reason(), "The device helper sent an unreadable tree.");
        }
    }
}

} // namespace
} // namespace obrisk
