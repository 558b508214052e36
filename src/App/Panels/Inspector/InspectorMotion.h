#pragma once

// How the inspector's views move, decided without a toolkit. Every change of the panel, its rows,
// the overlay and the copy buttons runs on the quick spring (response 0.25 s, damping fraction
// 0.86), linear over 0.12 s under reduced motion; what moves or grows then only fades, and a
// row's chevron and the overlay's outlines go to their new place at once.
//
//   StageMotion::Look card = StageMotion::look(InspectorMotion::panelTransition(h), shown, reduced);
//   if (!InspectorMotion::moves(InspectorMotion::Change::overlayFrames, reduced)) { jump(); }
//   std::optional<UnitRect> now = InspectorMotion::glide(from, to, progress);
//
// Pure; light header.

#include "App/Kit/Look/StageMotion.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <cstdint>
#include <optional>

namespace obrisk::InspectorMotion {

inline constexpr StageMotion::Spring spring = StageMotion::quick;

// The selection card and the recovery notice come in from the top edge by their own height and
// leave towards it, fading.
inline constexpr StageMotion::Transition panelTransition(double height) {
    return StageMotion::fromTop(height);
}

// A row's copied check mark grows from 0.9 about its centre as it fades in.
inline constexpr StageMotion::Transition copiedMark = StageMotion::scaled(0.9);

enum class Change : std::uint8_t {
    panel, // the selection card, the recovery notice and the layout under them, the reveal scroll
    rowFill, // hovering and pinned
    rowCopied, // the copied check mark
    rowFold, // the chevron's turn
    overlayFrames, // outlines, gap lines and callouts following their elements
    overlayFades, // outlines, gap lines and callouts coming and going
    copySymbol, // a copy button's symbol and colour
};

// Whether a change animates at all under the setting (else it jumps).
bool moves(Change change, bool reducedMotion);

// An element's frame `progress` of the way from where it was drawn to where it now is. A frame
// that appears is drawn where it is; one that left stays where it was while it fades.
std::optional<UnitRect> glide(const std::optional<UnitRect>& from, const std::optional<UnitRect>& to,
                              double progress);

// A copy button's symbol while it changes, `progress` of the way: the old symbol shrinks away and
// the new one grows in, both fading; under reduced motion a plain cross-fade.
struct SymbolSwap {
    StageMotion::Look outgoing;
    StageMotion::Look incoming;
    bool operator==(const SymbolSwap&) const = default;
};
SymbolSwap symbolSwap(double progress, bool reducedMotion);

// The chevron's turn in degrees, clockwise: 0 pointing right (folded), 90 pointing down.
inline double chevronAngle(double unfolded) {
    return 90 * unfolded;
}

} // namespace obrisk::InspectorMotion
