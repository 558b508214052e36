/*
 * Computes where columns, cards and the rail stand from the store's state and the content heights
 * measured for the cards. Column frames are read back from PaneColumns; place() stacks the cards
 * inside them, and fit() passes heights to the store and then writes the scroll limit that
 * PaneColumns::interact clamps to. Stacking and total height share cardHeight, so the scroll range
 * agrees with what is placed. Apart from fit(), nothing here changes the store.
 */
#include "App/Panes/PaneGeometry.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace {

std::optional<double> measuredOf(const std::map<std::string, double>& measured, const std::string& id) {
    auto found = measured.find(id);
    return found == measured.end() ? std::nullopt : std::optional<double>(found->second);
}

// Without a frame the height is 0, and expandedHeight then gives the column's cards a header's
// height at most.
ShellRect viewportOf(const PaneStore& store, PaneSide side) {
    auto found = store.columns().columnFrames().find(side);
    return found == store.columns().columnFrames().end() ? ShellRect{} : found->second;
}

double cardHeight(const PaneLayoutEntry& e, double viewportHeight, std::size_t n,
                  const std::map<std::string, double>& measured) {
    return e.collapsed ? PaneLayout::headerHeight
                       : PaneStackGeometry::expandedHeight(viewportHeight, n, measuredOf(measured, e.id));
}

double columnHeight(const std::vector<PaneLayoutEntry>& column, double viewportHeight,
                    const std::map<std::string, double>& measured) {
    double total = 0;
    for (const PaneLayoutEntry& e : column) {
        total += cardHeight(e, viewportHeight, column.size(), measured);
    }
    // The empty case is split off because size() is unsigned: 0 - 1 would wrap to a huge number of
    // gaps.
    return total + PaneLayout::gap * static_cast<double>(column.empty() ? 0 : column.size() - 1);
}

// Hide rank of the rail: lower ranks leave first; groups missing from the list rank with studio.
int hideRank(PaneGroup group) {
    constexpr PaneGroup order[] = {PaneGroup::studio, PaneGroup::build,   PaneGroup::apps, PaneGroup::device,
                                   PaneGroup::agents, PaneGroup::network, PaneGroup::debug};
    // Performance is the group missing from the list. It ties with studio at rank 0, and the
    // stable sort in split() leaves the two in the order of the panels.
    auto found = std::find(std::begin(order), std::end(order), group);
    return found == std::end(order) ? 0 : static_cast<int>(found - std::begin(order));
}

} // namespace

// Columns ------------------------------------------------------------------------------------

double PaneColumnGeometry::cardWidthOf(const PaneStore& store, PaneSide side) {
    return store.columnWidth(side).value_or(cardWidth);
}

double PaneColumnGeometry::slotWidthOf(const PaneStore& store, PaneSide side) {
    PaneSideExtra extra = store.extra();
    return slotWidth + (side == PaneSide::left ? extra.left : extra.right);
}

// On the left, a slot ending at 306 and a card 290 wide give 306 - 8 - 290 = 8, the same margin on
// both sides. On the right the column never starts left of its slot, even if the picture ends well
// before it.
double PaneColumnGeometry::columnX(PaneSide side, std::optional<ShellRect> phoneFrame, ShellRect slot,
                                   double width) {
    bool laidOut = phoneFrame && phoneFrame->width > 0;
    if (side == PaneSide::right) {
        double anchor = laidOut ? phoneFrame->maxX() : slot.minX();
        return std::max(anchor + gap, slot.minX());
    }
    double anchor = laidOut ? phoneFrame->minX() : slot.maxX();
    return anchor - gap - width;
}

double PaneColumnGeometry::usableHeight(double rowHeight) {
    return std::max(rowHeight - topBand - bottomBand, 0.0);
}

// A row of 700 leaves 700 - 56 - 92 = 552 usable. The right column starts 100 below the slot's top
// and is 552 - 44 = 508 high; a left column under a device list of 200 starts at 56 + 208 and is
// 344 high.
ShellRect PaneColumnGeometry::columnRect(PaneSide side, const ColumnInputs& in, double x, double width) {
    double usable = usableHeight(in.rowHeight);
    double top = side == PaneSide::right ? rightInset : in.showsDevices ? in.devicesHeight + gap : 0;
    return {x, in.slot.minY() + topBand + top, width, std::max(usable - top, 0.0)};
}

double PaneColumnGeometry::devicesMaxHeight(double usable, bool leftHasCards) {
    // With 552 usable the share decides, 248.4; from about 622 up the cap of 280 does.
    return leftHasCards ? std::min(usable * devicesShare, devicesCap) : usable;
}

// Cards --------------------------------------------------------------------------------------

double PaneStackGeometry::expandedHeight(double viewportHeight, std::size_t n,
                                         std::optional<double> measured) {
    // Each other card is reserved only a header and a gap, so one open card among collapsed ones
    // can fill the column. With a viewport of 508 and three cards the ceiling is 508 - 88 = 420:
    // measured content of 500 gives 420, content of 200 gives 236.
    double others = otherCardRoom * static_cast<double>(n > 0 ? n - 1 : 0);
    double content = measured ? *measured + PaneLayout::headerHeight : unmeasuredHeight;
    return std::min(std::max(viewportHeight - others, PaneLayout::headerHeight), content);
}

double PaneStackGeometry::totalHeight(const PaneStore& store, PaneSide side,
                                      const std::map<std::string, double>& measured) {
    return columnHeight(store.entries(side), viewportOf(store, side).height, measured);
}

std::vector<PaneCardPlacement> PaneStackGeometry::place(const PaneStore& store,
                                                        const std::map<std::string, double>& measured) {
    struct Column {
        std::vector<PaneLayoutEntry> entries;
        ShellRect viewport;
        double shift = 0;
    };
    std::map<PaneSide, Column> columns;
    // The scroll shift needs the whole column's height, so both columns are settled before any
    // card is placed.
    for (PaneSide side : {PaneSide::left, PaneSide::right}) {
        Column& c = columns[side];
        c.entries = store.entries(side);
        c.viewport = viewportOf(store, side);
        double scroll = std::max(store.columns().columnScroll(side), 0.0);
        double overflow =
            std::max(columnHeight(c.entries, c.viewport.height, measured) - c.viewport.height, 0.0);
        // The stored offset can exceed the overflow once cards collapse or the column grows. An
        // offset of 120 with an overflow of 80 shifts by 80; the stored value stays as it is.
        c.shift = std::min(scroll, overflow);
    }
    std::vector<PaneCardPlacement> placed;
    for (const PaneLayoutEntry& e : store.hostedEntries()) {
        std::optional<PaneGroup> group = paneGroupNamed(e.id);
        if (!group) {
            continue;
        }
        const Column& c = columns[e.side];
        std::size_t n = c.entries.size();
        double above = 0;
        // Sums the cards above in column order, which is separate from the order of the hosted
        // entries. A hosted card absent from its column's entries finds no match and lands below
        // the last one.
        for (const PaneLayoutEntry& other : c.entries) {
            if (other.id == e.id) {
                break;
            }
            above += cardHeight(other, c.viewport.height, n, measured) + PaneLayout::gap;
        }
        // The expanded height is filled in for collapsed cards too; height() chooses between it
        // and the header.
        PaneCardPlacement card{e,
                               *group,
                               expandedHeight(c.viewport.height, n, measuredOf(measured, e.id)),
                               {c.viewport.minX(), c.viewport.minY() + above - c.shift},
                               c.viewport,
                               store.layout().isOpen(e.id) && store.eligible(*group)};
        placed.push_back(std::move(card));
    }
    return placed;
}

void PaneStackGeometry::fit(PaneStore& store, const std::map<std::string, double>& measured) {
    for (PaneSide side : {PaneSide::left, PaneSide::right}) {
        auto frame = store.columns().columnFrames().find(side);
        if (frame == store.columns().columnFrames().end()) {
            continue;
        }
        double height = frame->second.height;
        std::vector<PaneLayoutEntry> column = store.entries(side);
        std::map<std::string, double> heights;
        // Stops at the first card without a measurement. The heights gathered so far are then
        // dropped, since fitting on partial numbers could collapse cards needlessly. An empty
        // column counts as reported.
        bool reported = std::all_of(column.begin(), column.end(), [&](const PaneLayoutEntry& e) {
            std::optional<double> content = measuredOf(measured, e.id);
            if (content) {
                // Capped at the full column height, without the deduction for other cards that
                // expandedHeight makes.
                heights[e.id] =
                    std::min(std::max(height, PaneLayout::headerHeight), *content + PaneLayout::headerHeight);
            }
            return content.has_value();
        });
        if (reported) {
            store.fit(side, height, std::move(heights));
        }
        // Must follow the store's fit, because cards collapsed there shorten the column. A column
        // of 400 with one card measured at 200 and one unmeasured totals 236 + 8 + 260 = 504, so
        // the limit is 104.
        store.columns().columnLimits[side] = std::max(totalHeight(store, side, measured) - height, 0.0);
    }
}

std::optional<ShellRect> PaneStackGeometry::clickRect(const PaneCardPlacement& card, double cardWidth,
                                                      bool dragged, ShellSize translation) {
    ShellRect rect{card.origin.x, card.origin.y, cardWidth, card.height()};
    // A dragged card may leave its column, so its rectangle is not cut.
    if (dragged) {
        return rect.offsetBy(translation.width, translation.height);
    }
    double left = std::max(rect.minX(), card.viewport.minX());
    double top = std::max(rect.minY(), card.viewport.minY());
    double right = std::min(rect.maxX(), card.viewport.maxX());
    double bottom = std::min(rect.maxY(), card.viewport.maxY());
    // Rectangles that merely touch have no area and give none; the negated comparisons reject NaN
    // as well.
    if (!(right > left) || !(bottom > top)) {
        return std::nullopt;
    }
    return ShellRect{left, top, right - left, bottom - top};
}

// Rail ---------------------------------------------------------------------------------------

std::optional<ShellRect> PaneRailGeometry::rect(const PaneStore& store) {
    auto frame = store.columns().columnFrames().find(PaneSide::right);
    if (frame == store.columns().columnFrames().end() || !(frame->second.width > 0)) {
        return std::nullopt;
    }
    const ShellRect& column = frame->second;
    // The gap of 8 and the height of 36 add up to rightInset, so the rail fills exactly the strip
    // that columnRect leaves above the right column.
    return ShellRect{column.minX(), column.minY() - PaneColumnGeometry::gap - height, column.width, height};
}

int PaneRailGeometry::capacity(double railWidth) {
    // Padding comes off both ends: a width of 200 gives 192 / 28, so 6 slots. Anything under one
    // slot, or not finite, counts as 1, and the finite check precedes the cast because converting
    // such a value to int is undefined.
    double slots = std::trunc((railWidth - 2 * padding) / slot);
    return slots < 1 || !std::isfinite(slots) ? 1 : static_cast<int>(slots);
}

PaneRailSplit::Result PaneRailSplit::split(const std::vector<PaneGroup>& panels, int capacity,
                                           const std::set<PaneGroup>& open) {
    // When every group fits exactly, no slot is given up for the overflow button.
    if (capacity >= static_cast<int>(panels.size())) {
        return {panels, {}};
    }
    std::vector<PaneGroup> order = panels;
    std::stable_sort(order.begin(), order.end(), [&open](PaneGroup a, PaneGroup b) {
        bool aOpen = open.contains(a);
        bool bOpen = open.contains(b);
        return aOpen != bOpen ? !aOpen : hideRank(a) < hideRank(b);
    });
    // The button takes a slot, so at least two groups are hidden. Eight groups with capacity 6
    // hide 8 - 5 = 3; if only debug is open, these are performance, studio and build.
    std::size_t hiding = panels.size() - static_cast<std::size_t>(std::max(capacity - 1, 0));
    std::set<PaneGroup> hide(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(hiding));
    Result result;
    // Goes through the panels again rather than the sorted copy, so both lists keep the original
    // order.
    for (PaneGroup group : panels) {
        (hide.contains(group) ? result.hidden : result.shown).push_back(group);
    }
    return result;
}

// Card pieces --------------------------------------------------------------------------------

double PaneCardGeometry::tabBar(const PaneStore& store, PaneGroup group) {
    return store.eligibleTabs(group).size() >= 2 ? tabBarHeight : 0;
}

double PaneCardGeometry::contentHeight(double expandedHeight, double tabBar) {
    return std::max(expandedHeight - PaneLayout::headerHeight - tabBar, 0.0);
}

PaneCardGeometry::WidthItem PaneCardGeometry::widthItem(std::optional<double> stored) {
    if (stored && *stored >= narrowFrom) {
        return {"Narrow Pane", PaneWidths::narrowest};
    }
    return {"Widen Pane", wideWidth};
}

double PaneCardGeometry::resizedWidth(PaneSide side, double startWidth, double travel) {
    // Left of the picture, moving the pointer left widens the card: from 290, a travel of -50
    // gives 340.
    return side == PaneSide::right ? startWidth + travel : startWidth - travel;
}

} // namespace obrisk
