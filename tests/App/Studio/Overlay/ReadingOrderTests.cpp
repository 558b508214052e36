/*
 * Checks the order in which a screen reader would visit an element tree and what it would say at
 * each stop. ReadingOrder::stops first collects the stops, leaving out containers, decoration and
 * what is off the screen, then numbers them from 1. Android keeps tree order, while iOS sorts by
 * lines with readsBefore. That relation can run in circles, so the sorting is done by stableOrder,
 * which has its own tests for stability and for surviving such cycles.
 */
#include "App/Studio/Overlay/ReadingOrder.h"

#include "AuditFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace obrisk::studio {
namespace readingOrderTests {

using auditFixture::node;
using auditFixture::screen;

// Reduces stops to their refs, so that the order tests fail on order alone and not on wording or
// frames.
std::vector<std::string> refs(const std::vector<ReadingStop>& stops) {
    std::vector<std::string> out;
    for (const ReadingStop& stop : stops) {
        out.push_back(stop.ref);
    }
    return out;
}

TEST(ReadingOrder, StopsContainersAndWhatIsSaid) {
    ControlNode interactiveRoot = screen({node("a", "button", {0, 0, 0.5, 0.1}, true, "A")});
    interactiveRoot.interactive = true;
    auto whole = ReadingOrder::stops(interactiveRoot, ControlPlatform::iOS);
    ASSERT_EQ(whole.size(), 1U);
    // An interactive element is one stop for its whole subtree: the button inside gets none of its
    // own, and its label becomes the root's text.
    EXPECT_EQ(whole[0], (ReadingStop{1, "root", {0, 0, 1, 1}, "A, window"}));

    // The cell has no label, so it speaks the texts inside it in tree order, followed by its role.
    // The icon has no label and adds nothing.
    ControlNode cell = node("cell", "cell", {0, 0.1, 1, 0.1}, true);
    cell.children = {node("icon", "image", {0, 0.1, 0.1, 0.1}),
                     node("t1", "text", {0.1, 0.1, 0.4, 0.1}, false, "Inbox"),
                     node("t2", "text", {0.5, 0.1, 0.4, 0.1}, false, "3 unread")};
    // A container that isn't interactive is passed through, label and all. Of its children, the
    // plain unlabelled image is skipped, while the interactive one becomes a stop although it has
    // nothing to say.
    ControlNode group = node("group", "group", {0, 0.3, 1, 0.3}, false, "ignored container label");
    group.children = {node("deco", "image", {0, 0.3, 0.2, 0.1}),
                      node("mystery", "image", {0.3, 0.3, 0.2, 0.1}, true),
                      node("title", "text", {0, 0.45, 1, 0.1}, false, "Settings")};
    ControlNode partlyOff = node("partly", "group", {-0.5, 0.7, 1, 0.1});
    partlyOff.children = {node("inside", "button", {0.1, 0.7, 0.2, 0.1}, true, "Next")};
    // This group and its direct child both lie right of the screen, so the whole branch is
    // dropped, including the button further down whose own frame is on the screen.
    ControlNode gone = node("gone", "group", {1.2, 0.8, 0.5, 0.1});
    ControlNode goneChild = node("goneChild", "group", {1.3, 0.8, 0.1, 0.1});
    goneChild.children = {node("visibleGrandchild", "button", {0.1, 0.8, 0.1, 0.1}, true, "Hidden")};
    gone.children = {goneChild};
    // The group starts exactly at the bottom edge and so is off the screen, but a direct child is
    // visible. That is enough for the branch to be walked.
    ControlNode offButLeads = node("offButLeads", "group", {0, 1.0, 1, 0.2});
    offButLeads.children = {node("tail", "text", {0, 0.9, 1, 0.05}, false, "Footer")};

    auto stops =
        ReadingOrder::stops(screen({cell, group, partlyOff, gone, offButLeads}), ControlPlatform::android);
    std::vector<ReadingStop> expected{
        {1, "cell", cell.frame, "Inbox, 3 unread, cell"},
        {2, "mystery", group.children[1].frame, "Unlabeled image"},
        {3, "title", group.children[2].frame, "Settings, text"},
        {4, "inside", partlyOff.children[0].frame, "Next, button"},
        {5, "tail", offButLeads.children[0].frame, "Footer, text"},
    };
    EXPECT_EQ(stops, expected);
}

TEST(ReadingOrder, IOSReadsLinesAndAndroidKeepsTheTree) {
    struct Case {
        const char* what;
        std::vector<ControlNode> children;
        std::vector<std::string> iOS;
        std::vector<std::string> android;
    };
    // In the half overlap case the heights and tops are exact binary fractions: 0.5625 to 0.625 is
    // 0.0625, precisely half of 0.125. Rounding therefore can't tip the comparison, and the test
    // pins that exactly half is not yet one line. Equal frames fall back to tree order.
    const std::vector<Case> cases{
        // Right one 2 pt higher on an 800 pt screen, overlapping far more than half: one line.
        {"side by side",
         {node("right", "button", {0.6, 0.1, 0.3, 0.1}, true, "R"),
          node("left", "button", {0.1, 0.1025, 0.3, 0.1}, true, "L")},
         {"left", "right"},
         {"right", "left"}},
        // Overlap exactly half the height: different lines, the higher one first.
        {"half overlap",
         {node("low", "button", {0.1, 0.5625, 0.3, 0.125}, true, "Low"),
          node("high", "button", {0.6, 0.5, 0.3, 0.125}, true, "High")},
         {"high", "low"},
         {"low", "high"}},
        {"same place",
         {node("first", "button", {0.1, 0.1, 0.3, 0.1}, true, "1"),
          node("second", "button", {0.1, 0.1, 0.3, 0.1}, true, "2")},
         {"first", "second"},
         {"first", "second"}},
        {"above but later",
         {node("lower", "button", {0.1, 0.5, 0.3, 0.1}, true, "Lower"),
          node("upper", "button", {0.1, 0.1, 0.3, 0.1}, true, "Upper")},
         {"upper", "lower"},
         {"lower", "upper"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refs(ReadingOrder::stops(screen(c.children), ControlPlatform::iOS)), c.iOS) << c.what;
        EXPECT_EQ(refs(ReadingOrder::stops(screen(c.children), ControlPlatform::android)), c.android)
            << c.what;
    }
}

TEST(ReadingOrder, ANonTransitiveChainIsPlacedByTheInsertionSort) {
    // a shares a line with b, b with c, but a is a line above c: c < b < a < c.
    ControlNode a = node("a", "button", {0.6, 0.00, 0.2, 0.10}, true, "A");
    ControlNode b = node("b", "button", {0.3, 0.04, 0.2, 0.10}, true, "B");
    ControlNode c = node("c", "button", {0.0, 0.08, 0.2, 0.10}, true, "C");
    // The heights are 0.1, so sharing a line takes more than 0.05 of overlap. c and b overlap by
    // 0.06, as do b and a, and the one further left reads first. a and c overlap by only 0.02, so
    // the higher one wins, which closes the circle. The numbers passed along are tree positions,
    // used to settle ties.
    EXPECT_TRUE(ReadingOrder::readsBefore(c.frame, 2, b.frame, 1));
    EXPECT_TRUE(ReadingOrder::readsBefore(b.frame, 1, a.frame, 0));
    EXPECT_TRUE(ReadingOrder::readsBefore(a.frame, 0, c.frame, 2));
    // b moves past a; c stops at a, which reads before it.
    EXPECT_EQ(refs(ReadingOrder::stops(screen({a, b, c}), ControlPlatform::iOS)),
              (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(refs(ReadingOrder::stops(screen({c, b, a}), ControlPlatform::iOS)),
              (std::vector<std::string>{"c", "b", "a"}));
    // c moves before b, then a is compared with b, its nearest neighbour, and stops there. It
    // never meets c, so the result still has c ahead of a. The outcome for a cycle thus depends on
    // the tree order.
    EXPECT_EQ(refs(ReadingOrder::stops(screen({b, c, a}), ControlPlatform::iOS)),
              (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ReadingOrder, LongListsMergeRunsStablyAndSurviveCycles) {
    // A transitive order with many ties: the same as the standard stable sort, at every length
    // around the switch from insertion to merging.
    std::mt19937 random(7);
    for (std::size_t count : {10U, 63U, 64U, 65U, 130U, 1000U}) {
        std::vector<int> keys(count);
        for (int& key : keys) {
            // Nine possible keys make ties certain from ten items up, and only ties can tell a
            // stable order from an unstable one.
            key = static_cast<int>(random() % 9);
        }
        auto order =
            ReadingOrder::stableOrder(count, [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
        std::vector<std::size_t> expected(count);
        std::iota(expected.begin(), expected.end(), std::size_t{0});
        std::stable_sort(expected.begin(), expected.end(),
                         [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
        EXPECT_EQ(order, expected) << count;
    }
    // Rock, paper, scissors: no order exists, yet every index comes back once and nothing is read
    // out of bounds.
    for (std::size_t count : {5U, 64U, 300U}) {
        // 0 goes before 1, 1 before 2 and 2 before 0, by remainder. std::sort requires a
        // consistent ordering and may misbehave on such a relation, which is why stableOrder is
        // tested with it directly.
        auto order = ReadingOrder::stableOrder(
            count, [](std::size_t x, std::size_t y) { return (x + 1) % 3 == y % 3; });
        // No particular order can be expected, so the result is sorted and compared with 0 to
        // count - 1; a lost or repeated index would show up.
        std::sort(order.begin(), order.end());
        std::vector<std::size_t> all(count);
        std::iota(all.begin(), all.end(), std::size_t{0});
        EXPECT_EQ(order, all) << count;
    }
}

TEST(ReadingOrder, AGridOfSeventyButtonsReadsRowByRowWithNumbersWithoutGaps) {
    std::vector<ControlNode> buttons;
    for (int i = 0; i < 70; ++i) {
        int row = i / 7;
        int column = i % 7;
        // Odd columns sit 0.01 lower. Neighbours still overlap by 0.07 of their 0.08 height and
        // form one line, while the lowest button of a row ends where the next row starts, so rows
        // don't mix.
        buttons.push_back(node("b" + std::to_string(i), "button",
                               {column * 0.14, 0.05 + row * 0.09 + (column % 2) * 0.01, 0.12, 0.08}, true,
                               "B"));
    }
    // The exact shuffle may differ between standard libraries; the expected order doesn't depend
    // on it.
    std::shuffle(buttons.begin(), buttons.end(), std::mt19937(3));
    ControlNode nested = node("list", "group", {0, 0.05, 1, 0.95});
    nested.children = buttons;
    ControlNode tree = screen({nested, node("top", "text", {0, 0, 1, 0.04}, false, "Title")});
    auto stops = ReadingOrder::stops(tree, ControlPlatform::iOS);
    ASSERT_EQ(stops.size(), 71U);
    // The title comes second in the tree, after the whole list, so sorting has to work across
    // containers and not just among siblings.
    EXPECT_EQ(stops[0].ref, "top");
    for (std::size_t i = 1; i < stops.size(); ++i) {
        // Index 1 is button b0 at position 2, because the title takes position 1.
        EXPECT_EQ(stops[i].position, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(stops[i].ref, "b" + std::to_string(i - 1));
    }
}

} // namespace readingOrderTests
} // namespace obrisk::studio
