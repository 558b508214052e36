#pragma once

// The width of each pane column: read from the settings once, clamped to 290...600, and written
// back at once when set, at most twice a second while a resize drag runs and once more when it ends.
//
//   PaneWidths widths(kept, clock);
//   bool changed = widths.drag(420, PaneSide::right);  // on each step of the drag
//   widths.endDrag(PaneSide::right);                   // stores the last width
//
// Main thread only. Light header.

#include "App/Panes/PaneLayout.h"
#include "Runtime/Clock.h"

#include <map>
#include <optional>

namespace obrisk {

class PaneSettings;

class PaneWidths {
public:
    static constexpr double narrowest = 290;
    static constexpr double widest = 600;
    // A resize drag stores its width at most this often, and once more when it ends.
    static constexpr Clock::Duration writeInterval = std::chrono::milliseconds(500);

    PaneWidths(PaneSettings& kept, const Clock& clock);

    std::optional<double> width(PaneSide side) const;
    // Takes the clamped width; true when the column's width changed.
    bool drag(double width, PaneSide side);
    void endDrag(PaneSide side);

private:
    void store(PaneSide side);

    PaneSettings& kept_;
    const Clock& clock_;
    std::map<PaneSide, double> widths_;
    std::map<PaneSide, Clock::TimePoint> writes_;
};

} // namespace obrisk
