#pragma once

// What the pane columns ask of the store that keeps the cards: the cards shown and their order, whether
// a card may be shown and is open, and the two changes a pointer makes (a card used, a card moved).
// The pane store implements it; the columns are handed it, so they name no store.
//
//   std::vector<PaneLayoutEntry> shown = cards.visibleEntries();
//   cards.move(PaneGroup::debug, 0, PaneSide::left);
//
// Main thread only. Light header.

#include "App/Panes/PaneCatalogue.h"
#include "App/Panes/PaneLayout.h"

#include <optional>
#include <vector>

namespace obrisk {

class PaneCards {
public:
    // Shown, not minimized, of a known and eligible group; in layout order.
    virtual std::vector<PaneLayoutEntry> visibleEntries() const = 0;
    virtual const PaneLayout& layout() const noexcept = 0;
    virtual bool eligible(PaneGroup group) const = 0;
    virtual bool isOpen(PaneGroup group) const = 0;
    // The card was used: it is the last one to collapse when its column runs short.
    virtual void touch(PaneGroup group) = 0;
    virtual void move(PaneGroup group, int index, std::optional<PaneSide> side) = 0;

protected:
    ~PaneCards() = default;
};

} // namespace obrisk
