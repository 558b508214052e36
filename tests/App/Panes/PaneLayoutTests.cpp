/*
 * Checks the pane layout as a plain value: an ordered array of cards with a side, two flags and a
 * recency counter. Tests build it from literal entries and compare results by array position, so
 * order is part of what they expect. The counter links the operations: opening, touching and
 * moving raise it, and fitting reads it to choose which cards to collapse.
 */
#include "App/Panes/PaneLayout.h"

#include <gtest/gtest.h>

#include <limits>

namespace obrisk {
namespace {

using Entry = PaneLayoutEntry;
constexpr PaneSide L = PaneSide::left;
constexpr PaneSide R = PaneSide::right;

std::vector<std::string> ids(const PaneLayout& layout) {
    std::vector<std::string> out;
    for (const Entry& e : layout.entries()) {
        out.push_back(e.id);
    }
    return out;
}

std::vector<std::int64_t> counters(const PaneLayout& layout) {
    std::vector<std::int64_t> out;
    for (const Entry& e : layout.entries()) {
        out.push_back(e.lastTouched);
    }
    return out;
}

std::vector<bool> collapsed(const PaneLayout& layout) {
    std::vector<bool> out;
    for (const Entry& e : layout.entries()) {
        out.push_back(e.collapsed);
    }
    return out;
}

TEST(PaneLayout, OpenAddsAtTheBottomOnTheRightOrRestoresInPlace) {
    PaneLayout layout;
    layout.open("debug");
    EXPECT_EQ(layout.entries(), (std::vector<Entry>{{"debug", R, false, false, 1}}));

    // The new counter is one above the highest in the layout: apps had 4 and debug 7, so reopening
    // apps gives 8. Its side and place stay, and both flags are cleared.
    layout = PaneLayout({{"apps", L, true, true, 4}, {"debug", R, false, false, 7}});
    layout.open("apps");
    EXPECT_EQ(layout.entries().front(), (Entry{"apps", L, false, false, 8}));
    EXPECT_EQ(PaneLayout({{"a", L, false, false, 1}, {"a", R, true, true, 2}}).entries().size(), 1U)
        << "the first entry of an id wins";
}

TEST(PaneLayout, CloseMinimizeAndIsOpen) {
    PaneLayout layout({{"a", L, false, false, 1}, {"b", R, false, false, 2}});
    PaneLayout before = layout;
    layout.close("absent");
    EXPECT_EQ(layout, before);
    layout.minimize("a");
    EXPECT_FALSE(layout.isOpen("a"));
    // ASSERT ends the test here on a null result, because the next check dereferences the pointer.
    ASSERT_NE(layout.find("a"), nullptr);
    EXPECT_EQ(layout.find("a")->lastTouched, 1) << "minimizing touches nothing";
    layout.close("a");
    EXPECT_EQ(ids(layout), (std::vector<std::string>{"b"}));
}

TEST(PaneLayout, TouchCountsUpAndRenumbersAtTheLimit) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    // The touched card gets one more than the highest counter, taken as at least 0: {5, 9, 2}
    // gives 10, and {-3, -7} gives 1, not -2. At the int64 maximum adding one would overflow, so
    // the counters are first renumbered from 0 in rising order, ties by array position. {top, 4,
    // 4} becomes {2, 0, 1}, and touching c then makes it 3.
    struct Case {
        std::vector<std::int64_t> before;
        std::string touched;
        std::vector<std::int64_t> after;
    } cases[] = {
        {{5, 9, 2}, "a", {10, 9, 2}},  {{-3, -7, 0}, "b", {-3, 1, 0}}, {{-3, -7}, "a", {1, -7}},
        {{top, 4, 4}, "c", {2, 0, 3}}, {{top, top}, "a", {2, 1}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> entries;
        const char* names[] = {"a", "b", "c"};
        // Names go by position, so a row can hold at most three counters.
        for (std::size_t k = 0; k < c.before.size(); ++k) {
            entries.push_back({names[k], L, false, false, c.before[k]});
        }
        PaneLayout layout(entries);
        layout.touch(c.touched);
        EXPECT_EQ(counters(layout), c.after) << c.touched;
    }
}

TEST(PaneLayout, MoveCountsTheOtherCardsOfTheTargetColumn) {
    // Array order A, X, B, C: X on the right, the others on the left.
    PaneLayout start({{"A", L, false, false, 1},
                      {"X", R, true, false, 2},
                      {"B", L, false, false, 3},
                      {"C", L, false, true, 4}});
    // The index counts the other cards of the target column and is clamped to their number. A to
    // 99 lands after C, so a minimized card still counts. B to 5 on the right becomes 1 and goes
    // directly after X, not to the end of the array. Without a side the card keeps its column.
    struct Case {
        std::string id;
        int index;
        std::optional<PaneSide> side;
        std::vector<std::string> order;
        PaneSide landed;
    } cases[] = {
        {"C", 0, L, {"C", "A", "X", "B"}, L}, {"A", 99, std::nullopt, {"X", "B", "C", "A"}, L},
        {"X", 0, L, {"X", "A", "B", "C"}, L}, {"A", -4, R, {"A", "X", "B", "C"}, R},
        {"B", 5, R, {"A", "X", "B", "C"}, R},
    };
    for (const Case& c : cases) {
        PaneLayout layout = start;
        layout.move(c.id, c.index, c.side);
        EXPECT_EQ(ids(layout), c.order) << c.id << " to " << c.index;
        EXPECT_EQ(layout.find(c.id)->side, c.landed);
        EXPECT_EQ(layout.find(c.id)->lastTouched, 5) << "moved cards are touched";
    }
    PaneLayout onlyLeft({{"A", L, false, false, 1}, {"B", L, false, false, 2}});
    onlyLeft.move("A", 0, R);
    EXPECT_EQ(ids(onlyLeft), (std::vector<std::string>{"B", "A"})) << "an empty column: the end of the array";
    PaneLayout unchanged = start;
    unchanged.move("absent", 0, L);
    EXPECT_EQ(unchanged, start);
    EXPECT_TRUE(start.find("C")->minimized) << "flags travel with the card";
}

TEST(PaneLayout, FitCollapsesLeastRecentlyUsedFirst) {
    // A, B, C top to bottom, 300/200/100 high, counters 1, 2, 3: 616 with the gaps.
    auto column = [](std::int64_t a, std::int64_t b, std::int64_t c) {
        return PaneLayout({{"A", L, false, false, a}, {"B", L, false, false, b}, {"C", L, false, false, c}});
    };
    std::map<std::string, double> heights{{"A", 300}, {"B", 200}, {"C", 100}};
    constexpr double inf = std::numeric_limits<double>::infinity();
    // A gap is 8 and a collapsed card counts 36. Cards collapse by rising counter until the sum
    // fits: at 500 A goes, and 36 + 200 + 100 + 16 = 352 fits, as it does at exactly 352. At 300 B
    // goes too, leaving 188. The most recent card stays expanded even at 150, 0, -5 or infinity.
    // With {2, 2, 1} C goes first, leaving 552; at 500 the tie is settled by collapsing B, the
    // lower card.
    struct Case {
        double available;
        std::vector<std::int64_t> order;
        std::vector<bool> after;
    } cases[] = {
        {616, {1, 2, 3}, {false, false, false}}, {500, {1, 2, 3}, {true, false, false}},
        {352, {1, 2, 3}, {true, false, false}},  {300, {1, 2, 3}, {true, true, false}},
        {150, {1, 2, 3}, {true, true, false}},   {0, {1, 2, 3}, {true, true, false}},
        {-5, {1, 2, 3}, {true, true, false}},    {inf, {1, 2, 3}, {true, true, false}},
        {600, {2, 2, 1}, {false, false, true}},  {500, {2, 2, 1}, {false, true, true}},
    };
    for (const Case& c : cases) {
        PaneLayout layout = column(c.order[0], c.order[1], c.order[2]);
        layout.fit(L, c.available, heights);
        EXPECT_EQ(collapsed(layout), c.after) << c.available;
        EXPECT_EQ(counters(layout), c.order) << "fitting changes no counter";
    }
}

TEST(PaneLayout, FitLeavesMinimizedOtherSideAndMissingHeightsAlone) {
    // M and R have the lowest counters, so they would collapse first if minimized cards or the
    // other column took part. The column starts at 300 + 36 + 300 + 16 = 652.
    PaneLayout layout({{"A", L, false, false, 1},
                       {"M", L, false, true, 0},
                       {"R", R, false, false, 0},
                       {"B", L, false, false, 2},
                       {"C", L, false, false, 3}});
    // B has no height: it counts 36 and saves nothing, so collapsing it after A still leaves 388.
    layout.fit(L, 380, {{"A", 300}, {"C", 300}, {"M", 900}, {"R", 900}});
    EXPECT_EQ(collapsed(layout), (std::vector<bool>{true, false, false, true, false}));
}

TEST(PaneLayout, JsonRoundTripAndTolerantDecoding) {
    PaneLayout layout({{"debug", L, true, false, -2}, {"apps", R, false, true, 9}});
    std::set<std::string, std::less<>> known{"debug", "apps"};
    EXPECT_EQ(PaneLayout::decode(layout.encoded(), known), layout);

    // A bad entry is dropped alone and its neighbours are kept, while a root that is no object, or
    // has no entries array, gives an empty layout. In the last row 7 and the unknown id network
    // are skipped, the extra field x is ignored, and the repeated debug adds no second card.
    struct Case {
        const char* text;
        std::vector<std::string> ids;
    } cases[] = {
        {R"({"entries":[{"id":"debug","side":"left","collapsed":false,"minimized":false,"lastTouched":1},
                        {"id":"apps","side":"left","collapsed":false,"minimized":false}]})",
         {"debug"}},
        {R"({"entries":[{"id":"debug","side":"top","collapsed":false,"minimized":false,"lastTouched":1}]})",
         {}},
        {R"({"entries":[{"id":"debug","side":"left","collapsed":"no","minimized":false,"lastTouched":1}]})",
         {}},
        {R"({"entries":[{"id":"debug","side":"left","collapsed":false,"minimized":false,"lastTouched":1.5}]})",
         {}},
        {R"([{"id":"debug"}])", {}},
        {R"({"cards":[]})", {}},
        {R"({"entries":{}})", {}},
        {"not json", {}},
        {"", {}},
        {R"({"entries":[7,{"id":"debug","side":"right","collapsed":false,"minimized":false,"lastTouched":3,"x":1},
                        {"id":"debug","side":"left","collapsed":true,"minimized":false,"lastTouched":1},
                        {"id":"network","side":"left","collapsed":true,"minimized":false,"lastTouched":1}]})",
         {"debug"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(PaneLayout::decode(c.text, {"debug", "apps"})), c.ids) << c.text;
    }
    EXPECT_TRUE(PaneLayout::decode(layout.encoded(), {}).entries().empty()) << "no known ids keep nothing";
}

} // namespace
} // namespace obrisk
