#include "EmulatorGRPC/AndroidUITree.h"
#include "EmulatorGRPC/WireBytes.h"

#include <gtest/gtest.h>

#include <random>

namespace obrisk {
namespace {

// Writes tree bodies the way the UI helper does: big-endian, counted texts.
struct TreeWriter {
    WireBytes out;

    TreeWriter& i32(std::int32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> shift));
        }
        return *this;
    }
    TreeWriter& u16(std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    TreeWriter& text(const std::string& t) {
        u16(static_cast<std::uint16_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
        return *this;
    }
    TreeWriter& header(std::int32_t width, std::int32_t height, std::int32_t rotation, std::int32_t windows) {
        return i32(width).i32(height).i32(rotation).i32(windows);
    }
    // A node whose children follow as further node() calls.
    TreeWriter& node(std::uint16_t flags, const std::string& className, std::int32_t children,
                     const std::string& text = "", const std::string& description = "") {
        u16(flags).i32(1).i32(2).i32(3).i32(4);
        this->text(className).text(text).text(description).text("id/x").text("").text("");
        return i32(children);
    }
};

TEST(AndroidUITree, ReadsWindowsAndNodes) {
    TreeWriter w;
    w.header(1080, 2400, 1, 2)
        .node(0x0005, "android.widget.FrameLayout", 1)
        .node(0x0001, "android.widget.TextView", 0, "Hi");
    w.node(0, "android.view.View", 0);
    auto tree = AndroidUITree::read(w.out);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->width, 1080);
    EXPECT_EQ(tree->rotation, 1);
    ASSERT_EQ(tree->windows.size(), 2u);
    const auto& frame = tree->windows[0];
    EXPECT_EQ(frame.flags.raw, 0x0005);
    EXPECT_EQ((std::tuple{frame.left, frame.top, frame.right, frame.bottom}), (std::tuple{1, 2, 3, 4}));
    EXPECT_EQ(frame.resourceID, "id/x");
    ASSERT_EQ(frame.children.size(), 1u);
    EXPECT_EQ(frame.children[0].text, "Hi");
}

TEST(AndroidUITree, RefusesBrokenBodies) {
    auto body = [](auto build) {
        TreeWriter w;
        build(w);
        return w.out;
    };
    struct Case {
        const char* name;
        WireBytes body;
        bool accepted;
    } cases[] = {
        {"empty screen", body([](TreeWriter& w) { w.header(1080, 2400, 0, 0); }), true},
        {"trailing byte", body([](TreeWriter& w) { w.header(1080, 2400, 0, 0).out.push_back(0); }), false},
        {"short header", body([](TreeWriter& w) { w.i32(1080).i32(2400).i32(0); }), false},
        {"zero width", body([](TreeWriter& w) { w.header(0, 2400, 0, 0); }), false},
        {"negative height", body([](TreeWriter& w) { w.header(1080, -1, 0, 0); }), false},
        {"negative windows", body([](TreeWriter& w) { w.header(1080, 2400, 0, -1); }), false},
        {"4097 windows", body([](TreeWriter& w) { w.header(1080, 2400, 0, 4097); }), false},
        {"any rotation", body([](TreeWriter& w) { w.header(1, 1, -7, 1).node(0, "", 0); }), true},
        {"missing window", body([](TreeWriter& w) { w.header(1, 1, 0, 2).node(0, "", 0); }), false},
        {"negative children", body([](TreeWriter& w) { w.header(1, 1, 0, 1).node(0, "", -1); }), false},
        {"children past the end",
         body([](TreeWriter& w) { w.header(1, 1, 0, 1).node(0, "", 3).node(0, "", 0); }), false},
        {"text past the end",
         body([](TreeWriter& w) { w.header(1, 1, 0, 1).u16(0).i32(0).i32(0).i32(0).i32(0).u16(5); }), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AndroidUITree::read(c.body).has_value(), c.accepted) << c.name;
    }

    TreeWriter full;
    full.header(1, 1, 0, 4096);
    for (int i = 0; i < 4096; ++i) {
        full.node(0, "", 0);
    }
    EXPECT_TRUE(AndroidUITree::read(full.out));
}

TEST(AndroidUITree, BoundsNesting) {
    auto chain = [](int levels) {
        TreeWriter w;
        w.header(1, 1, 0, 1);
        for (int depth = 0; depth < levels; ++depth) {
            w.node(0, "", 1);
        }
        w.node(0, "", 0);
        return w.out;
    };
    EXPECT_TRUE(AndroidUITree::read(chain(128)));
    EXPECT_FALSE(AndroidUITree::read(chain(129)));
}

TEST(AndroidUITree, InvalidUTF8IsReplaced) {
    TreeWriter w;
    w.header(1, 1, 0, 1).node(0, "", 0, std::string("\xFF\xFE", 2), "");
    auto tree = AndroidUITree::read(w.out);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->windows[0].text, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Random and mutated bodies never crash the reader, and a forged count never makes it
// reserve more than the body could hold (ASan reports allocation failures).
TEST(AndroidUITree, RandomBytesNeverCrash) {
    std::mt19937 random(20261213);
    TreeWriter seed;
    seed.header(1080, 2400, 0, 2)
        .node(0x45, "android.widget.EditText", 2, "a", "b")
        .node(0, "x", 0)
        .node(0, "y", 0);
    seed.node(0x04, "android.widget.Button", 0, "OK");
    ASSERT_TRUE(AndroidUITree::read(seed.out));
    for (int round = 0; round < 3000; ++round) {
        WireBytes body;
        if (round % 2 == 0) {
            body.resize(random() % 200);
            for (auto& b : body) {
                b = static_cast<std::uint8_t>(random());
            }
        } else {
            body = seed.out;
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                body[random() % body.size()] = static_cast<std::uint8_t>(random());
            }
            body.resize(body.size() - random() % 8);
        }
        (void)AndroidUITree::read(body);
    }
    // A child count as large as the remaining bytes, in a large body of zeros.
    TreeWriter forged;
    forged.header(1, 1, 0, 1).node(0, "", 4'000'000);
    forged.out.resize(forged.out.size() + 4'000'000);
    EXPECT_FALSE(AndroidUITree::read(forged.out));
}

AndroidUINode node(std::uint16_t flags, std::string className, std::string text = "",
                   std::string description = "", std::string hint = "", std::string state = "",
                   bool withChild = false) {
    AndroidUINode n;
    n.flags.raw = flags;
    n.className = std::move(className);
    n.text = std::move(text);
    n.contentDescription = std::move(description);
    n.hint = std::move(hint);
    n.state = std::move(state);
    if (withChild) {
        n.children.emplace_back();
    }
    return n;
}

TEST(AndroidRole, RolesFollowClassAndFlags) {
    using F = AndroidUINode::Flags;
    struct Case {
        AndroidUINode n;
        const char* role;
    } cases[] = {
        {node(0, "android.widget.EditText"), "field"},
        {node(F::editable, "android.view.View"), "field"},
        {node(0, "com.google.android.material.floatingactionbutton.FloatingActionButton"), "button"},
        {node(0, "android.widget.ImageView"), "image"},
        {node(F::clickable, "android.widget.ImageView"), "button"},
        {node(0, "androidx.recyclerview.widget.RecyclerView"), "list"},
        {node(F::scrollable, "android.view.View"), "list"},
        {node(0, "android.widget.TextView"), "text"},
        {node(F::clickable, "android.widget.TextView"), "button"},
        {node(F::clickable, "android.widget.FrameLayout", "", "", "", "", true), "cell"},
        {node(F::clickable, "android.widget.FrameLayout"), "button"},
        {node(0, "android.widget.LinearLayout"), "group"},
        {node(0, "android.view.View"), "other"},
        {node(0, "android.view.View", "words"), "text"},
        {node(0, "android.view.View", "", "a picture"), "image"},
        {node(0, "android.view.View", "", "", "", "", true), "group"},
        {node(F::checkable, "android.widget.CheckBox"), "switch"},
        {node(F::checkable, "android.view.View"), "switch"},
        {node(0, "trailing.dot.Switch."), "switch"},
        {node(0, ""), "other"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AndroidRole::role(c.n), c.role) << c.n.className;
    }
    EXPECT_TRUE(AndroidRole::isInteractive(node(F::longClickable, "")));
    EXPECT_FALSE(AndroidRole::isInteractive(node(F::enabled | F::focused | F::focusable | F::checked, "")));
}

TEST(AndroidRole, LabelsAndValues) {
    using F = AndroidUINode::Flags;
    auto checkbox = node(F::checkable | F::checked, "android.widget.CheckBox", "Wi-Fi");
    EXPECT_EQ(AndroidRole::value(checkbox), "on");
    checkbox.flags.raw = F::checkable;
    EXPECT_EQ(AndroidRole::value(checkbox), "off");
    checkbox.state = "partly";
    EXPECT_EQ(AndroidRole::value(checkbox), "partly");
    EXPECT_EQ(AndroidRole::label(checkbox), "Wi-Fi");

    auto field = node(F::editable, "android.widget.EditText", "Search", "", "Search");
    EXPECT_EQ(AndroidRole::value(field), std::nullopt);
    EXPECT_EQ(AndroidRole::label(field), "Search");
    field.text = "cats";
    EXPECT_EQ(AndroidRole::value(field), "cats");

    auto described = node(0, "android.widget.TextView", "3 new", "Inbox");
    EXPECT_EQ(AndroidRole::label(described), "Inbox");
    EXPECT_EQ(AndroidRole::value(described), "3 new");
    EXPECT_EQ(AndroidRole::value(node(0, "android.widget.TextView", "plain")), std::nullopt);
    EXPECT_EQ(AndroidRole::value(node(0, "x", "", "", "", "busy")), "busy");
    EXPECT_EQ(AndroidRole::label(node(0, "x")), std::nullopt);
}

} // namespace
} // namespace obrisk
