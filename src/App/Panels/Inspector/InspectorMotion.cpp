/*
 * Decides which changes still animate under reduced motion and computes in-between frames and
 * symbol looks from a progress the caller supplies, keeping no state.
 */
#include "App/Panels/Inspector/InspectorMotion.h"

#include <algorithm>

namespace obrisk::InspectorMotion {

namespace {

// How small a symbol gets as it is replaced.
constexpr double swappedScale = 0.5;

} // namespace

bool moves(Change change, bool reducedMotion) {
    switch (change) {
    case Change::rowFold:
    case Change::overlayFrames:
        return !reducedMotion;
    case Change::panel:
    case Change::rowFill:
    case Change::rowCopied:
    case Change::overlayFades:
    case Change::copySymbol:
        break;
    }
    return true;
}

std::optional<UnitRect> glide(const std::optional<UnitRect>& from, const std::optional<UnitRect>& to,
                              double progress) {
    if (!from || !to) {
        return to ? to : from;
    }
    // Plain linear blend: x from 0.2 to 0.6 at progress 0.25 gives 0.3. Progress is not clamped,
    // so a value above 1 carries the frame past its target.
    auto at = [progress](double a, double b) { return a + (b - a) * progress; };
    return UnitRect{at(from->x, to->x), at(from->y, to->y), at(from->width, to->width),
                    at(from->height, to->height)};
}

SymbolSwap symbolSwap(double progress, bool reducedMotion) {
    SymbolSwap swap;
    swap.incoming = StageMotion::look(StageMotion::scaled(swappedScale), progress, reducedMotion);
    // The same transition run at 1 - progress makes the old symbol leave as the new one enters.
    swap.outgoing = StageMotion::look(StageMotion::scaled(swappedScale), 1 - progress, reducedMotion);
    return swap;
}

} // namespace obrisk::InspectorMotion
