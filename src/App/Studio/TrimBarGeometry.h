#pragma once

// Where the clip editor's trim bar puts times and what its handles do, in the bar's own points:
// a time's position, the time under the pointer, and the trim range a handle drag leaves.
//
//   TrimBarGeometry bar{project, width};
//   bar.position(project.trimStart);               // the start handle's x
//   TrimRange moved = bar.dragStart(pointerX);     // never past the end handle less 0.05 s
//
// Plain values, no toolkit.

#include "App/Studio/CaptureProject.h"

#include <optional>

namespace obrisk {

struct TrimRange {
    double trimStart = 0;
    double trimEnd = 0;
    bool operator==(const TrimRange&) const = default;
};

struct TrimBarGeometry {
    // The kept part stays at least this long where the clip allows it.
    static constexpr double minimumKept = 0.05;
    // A handle is this wide, centred on its edge of the kept part; it takes presses this much
    // beyond its sides too.
    static constexpr double handleWidth = 10;
    static constexpr double handleReach = 6;

    double start = 0;
    double end = 0;
    double trimStart = 0;
    double trimEnd = 0;
    double width = 0;

    TrimBarGeometry(const CaptureProject& project, double barWidth)
        : start(project.start), end(project.end), trimStart(project.trimStart), trimEnd(project.trimEnd),
          width(barWidth) { }

    // The clip's length, but 0.001 s for a shorter one.
    double span() const;
    // x of time `t` (not clamped: a playhead outside the clip lies outside the bar).
    double position(double t) const;
    // The time under x, held to the clip (a bar under 1 point uses x undivided).
    double timeAt(double x) const;
    // The start handle dragged to x: no later than the end handle less 0.05 s, within the clip.
    TrimRange dragStart(double x) const;
    // The end handle dragged to x: no earlier than the start handle plus 0.05 s, within the clip.
    TrimRange dragEnd(double x) const;
    // The handle a press at x takes: true for the start handle, false for the end handle (which lies
    // over the start handle where they meet), none for the bar itself.
    std::optional<bool> handleAt(double x) const;
};

} // namespace obrisk
