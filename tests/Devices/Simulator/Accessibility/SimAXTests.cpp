#include "Devices/Simulator/Accessibility/SimAX.h"
#include "Devices/Simulator/Accessibility/SimAXJSON.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace obrisk {
namespace {

SimAX::Reading reading(std::vector<std::int64_t> children = {}) {
    SimAX::Reading out;
    out.children = std::move(children);
    return out;
}

std::vector<std::string> refs(const ControlNode& node) {
    std::vector<std::string> out{node.ref};
    for (const ControlNode& child : node.children) {
        for (std::string& ref : refs(child)) {
            out.push_back(std::move(ref));
        }
    }
    return out;
}

std::size_t depth(const ControlNode& node) {
    std::size_t deepest = 0;
    for (const ControlNode& child : node.children) {
        deepest = std::max(deepest, depth(child));
    }
    return deepest + 1;
}

TEST(SimAXRole, AutomationNumberDecidesFirstThenTraits) {
    struct Case {
        std::int64_t automation;
        std::uint64_t traits;
        const char* role;
    };
    for (const Case& c :
         std::vector<Case>{{2, 0, "window"},    {18, 0, "window"}, {3, 0, "group"},     {55, 0, "group"},
                           {37, 0, "group"},    {7, 0, "alert"},   {9, 0, "button"},    {56, 0, "button"},
                           {40, 0, "switch"},   {49, 0, "field"},  {52, 0, "field"},    {46, 0, "list"},
                           {75, 0, "cell"},     {43, 0, "image"},  {48, 0x1, "text"},   {0, 0x404, "field"},
                           {0, 0x41, "button"}, {33, 0, "other"},  {76, 0x2, "button"}, {-1, 0x4, "image"},
                           {57, 0x40, "text"},  {1, 0, "other"}}) {
        EXPECT_EQ(SimAX::role(c.automation, c.traits), c.role) << c.automation << " " << c.traits;
    }
}

TEST(SimAXText, KeepsNonEmptyTextNumbersAndAttributedCharacters) {
    SimAXValue empty(std::string{});
    SimAXValue blank(" ");
    SimAXValue zero(SimAXNumber::integer(0));
    SimAXValue yes(SimAXNumber::boolean(true));
    SimAXValue half(SimAXNumber::floating(0.5));
    SimAXValue big(SimAXNumber::unsignedInteger(UINT64_MAX));
    SimAXValue attributed(SimAXAttributedText{"Hi"});
    SimAXValue attributedEmpty(SimAXAttributedText{});
    SimAXValue rect(SimAXRect{1, 2, 3, 4});
    EXPECT_EQ(SimAX::text(nullptr), std::nullopt);
    EXPECT_EQ(SimAX::text(&empty), std::nullopt);
    EXPECT_EQ(SimAX::text(&blank), " ");
    EXPECT_EQ(SimAX::text(&zero), "0");
    EXPECT_EQ(SimAX::text(&yes), "1");
    EXPECT_EQ(SimAX::text(&half), "0.5");
    EXPECT_EQ(SimAX::text(&big), "18446744073709551615");
    EXPECT_EQ(SimAX::text(&attributed), "Hi");
    EXPECT_EQ(SimAX::text(&attributedEmpty), std::nullopt);
    EXPECT_EQ(SimAX::text(&rect), std::nullopt);
    // Taking the text out of a value the reader owns gives the same text.
    SimAXValue longText(std::string(40, 'x'));
    for (const SimAXValue* value :
         {&empty, &blank, &zero, &yes, &half, &big, &attributed, &attributedEmpty, &rect, &longText}) {
        SimAXValue owned = *value;
        EXPECT_EQ(SimAX::takeText(&owned), SimAX::text(value));
    }
    EXPECT_EQ(SimAX::takeText(nullptr), std::nullopt);
}

TEST(SimAXTree, AbsentForNoReadingsOrNoScreen) {
    EXPECT_FALSE(SimAX::tree({}, 400, 800));
    EXPECT_FALSE(SimAX::tree({reading()}, 0, 800));
    EXPECT_FALSE(SimAX::tree({reading()}, 400, -1));
}

TEST(SimAXTree, FramesAreStandardisedFractionsOfTheScreen) {
    SimAX::Reading flipped = reading({1});
    flipped.frame = {300, 100, -100, 50};
    SimAX::Reading offScreen;
    offScreen.frame = {-20, 1600, 40, 8};
    auto root = SimAX::tree({flipped, offScreen}, 400, 800);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->frame, (UnitRect{0.5, 0.125, 0.25, 0.0625}));
    EXPECT_EQ(root->children.at(0).frame, (UnitRect{-0.05, 2.0, 0.1, 0.01}));
}

TEST(SimAXTree, NumbersElementsInPreOrderAndCopiesSharedChildren) {
    // 0 -> 1, 2 and 1 -> 2: reading 2 appears twice, each copy with its own ref.
    auto root = SimAX::tree({reading({1, 2}), reading({2}), reading()}, 100, 100);
    ASSERT_TRUE(root);
    EXPECT_EQ(refs(*root), (std::vector<std::string>{"e1", "e2", "e3", "e4"}));
    EXPECT_EQ(root->children.at(0).children.at(0).ref, "e3");
    EXPECT_EQ(root->children.at(1).ref, "e4");
}

TEST(SimAXTree, TextsReachEveryCopyOfASharedElementAndItsSubtree) {
    // 0 -> 1, 1 and 1 -> 2: reading 1 is named twice, reading 2 once but below it. Built from a list
    // it may take apart or from one it may not, every copy carries its texts.
    auto labelled = [](std::vector<std::int64_t> children, const char* label) {
        SimAX::Reading out = reading(std::move(children));
        out.label = label;
        out.value = std::string(label) + " value, long enough to live outside the string";
        out.identifier = std::string(label) + ".id";
        out.className = "Cls";
        return out;
    };
    const std::vector<SimAX::Reading> list{labelled({1, 1}, "root"), labelled({2}, "shared"),
                                           labelled({}, "below")};
    for (bool owned : {true, false}) {
        std::vector<SimAX::Reading> copy = list;
        auto root = owned ? SimAX::tree(std::move(copy), 100, 100) : SimAX::tree(copy, 100, 100);
        ASSERT_TRUE(root);
        EXPECT_EQ(refs(*root), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
        ASSERT_EQ(root->children.size(), 2u);
        for (const ControlNode& shared : root->children) {
            EXPECT_EQ(shared.label, "shared");
            EXPECT_EQ(shared.value, list[1].value);
            EXPECT_EQ(shared.id, "shared.id");
            ASSERT_EQ(shared.children.size(), 1u);
            EXPECT_EQ(shared.children[0].label, "below");
            EXPECT_EQ(shared.children[0].value, list[2].value);
            EXPECT_EQ(shared.children[0].nativeClass, "Cls");
        }
        EXPECT_EQ(root->label, "root");
        if (!owned) {
            EXPECT_EQ(copy, list);
        }
    }
}

TEST(SimAXTree, SkipsCyclesAndPositionsOutsideTheList) {
    auto selfLinked = SimAX::tree({reading({0, 1, 7, -1}), reading()}, 100, 100);
    ASSERT_TRUE(selfLinked);
    EXPECT_EQ(refs(*selfLinked), (std::vector<std::string>{"e1", "e2"}));

    auto mutual = SimAX::tree({reading({1}), reading({0})}, 100, 100);
    ASSERT_TRUE(mutual);
    EXPECT_EQ(refs(*mutual), (std::vector<std::string>{"e1", "e2"}));
}

TEST(SimAXTree, KeepsElementsDownTo199Levels) {
    std::vector<SimAX::Reading> chain;
    for (std::int64_t i = 0; i < 250; ++i) {
        chain.push_back(i + 1 < 250 ? reading({i + 1}) : reading());
    }
    auto root = SimAX::tree(chain, 100, 100);
    ASSERT_TRUE(root);
    EXPECT_EQ(depth(*root), 199u);
    EXPECT_EQ(refs(*root).back(), "e199");

    // Two chains under one root: both reach the same depth.
    std::vector<SimAX::Reading> twin{reading({1, 301})};
    for (std::int64_t start : {1, 301}) {
        twin.resize(start);
        for (std::int64_t i = start; i < start + 300; ++i) {
            twin.push_back(i + 1 < start + 300 ? reading({i + 1}) : reading());
        }
    }
    auto both = SimAX::tree(twin, 100, 100);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->children.size(), 2u);
    EXPECT_EQ(depth(both->children[0]), 198u);
    EXPECT_EQ(depth(both->children[1]), 198u);
}

TEST(SimAXTree, ListsThatMultiplyElementsStayBounded) {
    // Each reading names the next twice: a tree of 2^40 copies unless bounded.
    std::vector<SimAX::Reading> doubling;
    for (std::int64_t i = 0; i < 40; ++i) {
        doubling.push_back(reading({i + 1, i + 1}));
    }
    doubling.push_back(reading());
    auto root = SimAX::tree(doubling, 100, 100);
    ASSERT_TRUE(root);
    EXPECT_LE(refs(*root).size(), 40000u);
}

TEST(SimAXTree, EnabledAndInteractiveFollowTraitsRoleAndType) {
    struct Case {
        std::int64_t automation;
        std::uint64_t traits;
        bool enabled;
        bool wantEnabled;
        bool wantInteractive;
    };
    for (const Case& c : std::vector<Case>{{9, 0x100, true, false, false},
                                           {9, 0, false, false, false},
                                           {9, 0, true, true, true},
                                           {33, 0, true, true, true},
                                           {48, 0x1, true, true, true},
                                           {48, 0x1000, true, true, true},
                                           {48, 0, true, true, false},
                                           {75, 0, true, true, true}}) {
        SimAX::Reading r;
        r.automation = c.automation;
        r.traits = c.traits;
        r.enabled = c.enabled;
        r.label = "L";
        r.identifier = "id";
        auto node = SimAX::tree({r}, 10, 10);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->enabled, c.wantEnabled) << c.automation << " " << c.traits;
        EXPECT_EQ(node->interactive, c.wantInteractive) << c.automation << " " << c.traits;
        EXPECT_EQ(node->label, "L");
        EXPECT_EQ(node->id, "id");
        EXPECT_EQ(node->value, std::nullopt);
    }
}

TEST(SimAXReadingJSON, WritesOnlyPresentStringsAndReadsBack) {
    SimAX::Reading r = reading({1, 2});
    r.frame = {1.5, -2, 390, 844};
    r.label = "Say \"hi\"\n";
    r.traits = UINT64_MAX;
    r.automation = -3;
    std::string out;
    r.write(out);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    EXPECT_EQ(out.find("\"value\""), std::string::npos);
    SimAXJSONReader in(out);
    EXPECT_EQ(SimAX::Reading::read(in), r);

    std::string bare;
    SimAX::Reading{}.write(bare);
    EXPECT_EQ(bare, "{\"frame\":[[0,0],[0,0]],\"enabled\":true,\"focused\":false,\"automation\":0,"
                    "\"traits\":0,\"children\":[]}");
}

TEST(SimAXReadingJSON, NeedsItsSixFieldsAndIgnoresOthers) {
    const std::string base =
        R"("frame":[[0,0],[1,1]],"enabled":true,"focused":false,"automation":0,"children":[])";
    auto decode = [](const std::string& text) {
        SimAXJSONReader in(text);
        return SimAX::Reading::read(in);
    };
    EXPECT_THROW(decode("{" + base + "}"), JSONDecodeError); // no traits
    EXPECT_EQ(decode("{" + base + R"(,"traits":5,"extra":{"a":[1]},"label":null})").traits, 5u);
    EXPECT_THROW(decode("{" + base + R"(,"traits":-1})"), JSONDecodeError);
    EXPECT_THROW(decode("{" + base + R"(,"traits":1,"enabled":1})"), JSONDecodeError);
    EXPECT_THROW(
        decode(R"({"frame":[[0,0]],"enabled":true,"focused":false,"automation":0,"traits":0,"children":[]})"),
        JSONDecodeError);
}

} // namespace
} // namespace obrisk
