/*
 * Turns the frames that columns and cards report into pointer behaviour: engaging the card under a
 * click, scrolling by its header, dropping a dragged card. Frames come in through setColumnFrame
 * and the public paneFrames map; interact and dropTarget read them, while changes to the cards
 * themselves go through PaneCards. A change of column frame, scroll offset or drag ends in
 * moved(), whose counter is what observers watch, and repeated equal frames or drag steps return
 * without a signal.
 */
#include "App/Panes/PaneColumns.h"

#include <algorithm>

namespace obrisk {

namespace {

constexpr double headerBand = PaneLayout::headerHeight;

// The right and bottom edges are excluded, so a point on the edge shared by two adjoining
// rectangles hits only one of them.
bool contains(const ShellRect& rect, ShellPoint point) {
    return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
}

} // namespace

void PaneColumns::moved() {
    placement.set(placement.get() + 1);
}

void PaneColumns::setColumnFrame(PaneSide side, ShellRect frame) {
    auto found = columnFrames_.find(side);
    if (found != columnFrames_.end() && found->second == frame) {
        return;
    }
    columnFrames_[side] = frame;
    moved();
}

double PaneColumns::columnScroll(PaneSide side) const {
    auto found = columnScroll_.find(side);
    return found == columnScroll_.end() ? 0 : found->second;
}

void PaneColumns::resetScroll() {
    if (!columnScroll_.empty()) {
        columnScroll_.clear();
        moved();
    }
}

bool PaneColumns::interact(ShellPoint point, std::optional<double> scrollDelta) {
    std::vector<PaneLayoutEntry> visible = cards_.visibleEntries();
    // Walks from the back, so where card frames overlap the later entry gets the event.
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
        // A scrolled card's frame can reach beyond its column, so the point must lie in both
        // rectangles.
        auto card = paneFrames.find(it->id);
        auto column = columnFrames_.find(it->side);
        if (card == paneFrames.end() || column == columnFrames_.end() || !contains(card->second, point) ||
            !contains(column->second, point)) {
            continue;
        }
        if (std::optional<PaneGroup> group = paneGroupNamed(it->id)) {
            cards_.touch(*group);
        }
        // Engaging the card is all a click does, and a wheel turn during a drag scrolls nothing.
        if (!scrollDelta || dragging_) {
            return false;
        }
        if (!it->collapsed && !(point.y - card->second.minY() < headerBand)) {
            return false; // the card's own content scrolls
        }
        auto limit = columnLimits.find(it->side);
        if (limit == columnLimits.end() || !(limit->second > 0)) {
            return false;
        }
        // A positive delta moves towards the top: from offset 10, a delta of -3 gives 13 and a
        // delta of 20 gives 0. The limit is the one PaneStackGeometry::fit last stored.
        double offset = std::min(std::max(columnScroll(it->side) - *scrollDelta, 0.0), limit->second);
        if (columnScroll(it->side) != offset || !columnScroll_.contains(it->side)) {
            columnScroll_[it->side] = offset;
            moved();
        }
        return true;
    }
    return false;
}

void PaneColumns::dragChanged(PaneGroup group, ShellSize translation) {
    if (dragging_ != group) {
        cards_.touch(group);
    }
    if (dragging_ != group || dragTranslation_ != translation) {
        dragging_ = group;
        dragTranslation_ = translation;
        moved();
    }
}

// The index counts minimized and ineligible cards too, because PaneLayout::move counts them. With
// midpoints A 100, B 300 and C 500, dropping A at 350 passes B and stops at C: index 1, between
// them.
std::optional<std::pair<PaneSide, int>> PaneColumns::dropTarget(PaneGroup group, ShellPoint point) const {
    std::optional<PaneSide> side;
    for (const auto& [s, frame] : columnFrames_) {
        if (contains(frame, point)) {
            side = s;
            break;
        }
    }
    if (!side) {
        return std::nullopt;
    }
    int index = 0;
    for (const PaneLayoutEntry& e : cards_.layout().entries()) {
        if (e.side != *side || e.id == rawValue(group)) {
            continue;
        }
        std::optional<PaneGroup> other = paneGroupNamed(e.id);
        auto frame = paneFrames.find(e.id);
        if (!e.minimized && other && cards_.eligible(*other) &&
            (frame == paneFrames.end() || point.y < frame->second.midY())) {
            return std::pair{*side, index};
        }
        ++index;
    }
    return std::pair{*side, index};
}

void PaneColumns::endDrag(PaneGroup group, ShellPoint point) {
    if (cards_.isOpen(group) && cards_.eligible(group)) {
        if (std::optional<std::pair<PaneSide, int>> target = dropTarget(group, point)) {
            cards_.move(group, target->second, target->first);
        }
    }
    // Runs even when the drop was refused, so the card never stays displaced.
    clearDrag();
}

void PaneColumns::clearDrag() {
    if (!dragging_ && dragTranslation_ == ShellSize{}) {
        return;
    }
    dragging_.reset();
    dragTranslation_ = {};
    moved();
}

} // namespace obrisk
