#include "App/Panes/PaneWidths.h"

#include "App/Panes/PaneSettings.h"

#include <algorithm>

namespace obrisk {

namespace {

// A width out of range (or no number at all) never reaches a column.
double clampedWidth(double width) {
    if (!(width > PaneWidths::narrowest)) {
        return PaneWidths::narrowest;
    }
    return std::min(width, PaneWidths::widest);
}

} // namespace

PaneWidths::PaneWidths(PaneSettings& kept, const Clock& clock) : kept_(kept), clock_(clock) {
    for (const auto& [side, width] : kept_.widths()) {
        widths_[side] = clampedWidth(width);
    }
}

std::optional<double> PaneWidths::width(PaneSide side) const {
    auto found = widths_.find(side);
    return found == widths_.end() ? std::nullopt : std::optional<double>(found->second);
}

bool PaneWidths::drag(double width, PaneSide side) {
    double clamped = clampedWidth(width);
    bool changed = this->width(side) != clamped;
    if (changed) {
        widths_[side] = clamped;
    }
    auto last = writes_.find(side);
    Clock::TimePoint now = clock_.now();
    if (last == writes_.end() || now - last->second >= writeInterval) {
        store(side);
        writes_[side] = now;
    }
    return changed;
}

void PaneWidths::endDrag(PaneSide side) {
    store(side);
    writes_.erase(side);
}

void PaneWidths::store(PaneSide side) {
    if (std::optional<double> width = this->width(side)) {
        kept_.keepWidth(side, *width);
    }
}

} // namespace obrisk
