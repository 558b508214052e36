/*
 * Gives a comparison mode its title; any value but slider reads "Overlay".
 */
#include "App/Studio/Overlay/OverlayState.h"

namespace obrisk {

std::string_view designModeTitle(DesignMode mode) {
    return mode == DesignMode::slider ? "Slider" : "Overlay";
}

} // namespace obrisk
