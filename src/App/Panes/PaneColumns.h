#pragma once

// What the pane columns report of themselves and how a pointer acts on them: each column's frame and
// scroll offset, each card's frame, the card being dragged by its header; a click or wheel turn
// engages the card under it, a drop moves the card in the store's layout (PaneCards).
//
//   PaneColumns& columns = panes.columns();
//   columns.setColumnFrame(PaneSide::right, {640, 0, 306, 700});
//   bool swallow = columns.interact({700, 140}, -3.0);
//
// `placement` moves only when column frames, scroll offsets or the drag really change.
//
// Main thread only. Light header.

#include "App/Panes/PaneCards.h"
#include "App/Panes/PaneCatalogue.h"
#include "App/Panes/PaneLayout.h"
#include "Devices/Contract/ShellGeometry.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace obrisk {

class PaneColumns {
public:
    explicit PaneColumns(PaneCards& cards) : cards_(cards) { }
    PaneColumns(const PaneColumns&) = delete;
    PaneColumns& operator=(const PaneColumns&) = delete;

    Observable<std::uint64_t> placement{0};
    // Plain values the columns report; nobody is told of their changes.
    std::map<PaneSide, double> columnLimits;
    std::map<std::string, ShellRect> paneFrames;

    // Geometry the columns report, in the window content's coordinates (y downward).
    const std::map<PaneSide, ShellRect>& columnFrames() const noexcept { return columnFrames_; }
    void setColumnFrame(PaneSide side, ShellRect frame);
    double columnScroll(PaneSide side) const;
    // Every column back at its top (another kind's layout is shown).
    void resetScroll();
    // A click (no delta) or wheel turn at `point`: engages the card under it, and scrolls its
    // column when the turn is over a header or a collapsed card. True: the event is used up.
    bool interact(ShellPoint point, std::optional<double> scrollDelta);

    std::optional<PaneGroup> dragging() const noexcept { return dragging_; }
    ShellSize dragTranslation() const noexcept { return dragTranslation_; }
    // One step of a header drag: the first raises the card, each moves it.
    void dragChanged(PaneGroup group, ShellSize translation);
    // Drops the card at `point`: at its place in the column under it, or nowhere outside both.
    void endDrag(PaneGroup group, ShellPoint point);
    void clearDrag();
    // Where a card dropped at `point` would go: the side and the index among the others.
    std::optional<std::pair<PaneSide, int>> dropTarget(PaneGroup group, ShellPoint point) const;

private:
    void moved();

    PaneCards& cards_;
    std::map<PaneSide, ShellRect> columnFrames_;
    std::map<PaneSide, double> columnScroll_;
    std::optional<PaneGroup> dragging_;
    ShellSize dragTranslation_;
};

} // namespace obrisk
