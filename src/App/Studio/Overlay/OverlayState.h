#pragma once

// The one snapshot every design overlay over the device picture is drawn from: the grid, the
// rulers, the design comparison and the loupe with their switches, and the shown screen's metrics.
// The Studio builds it from its state; the overlay view skips a snapshot equal to the one it drew,
// so pictures compare by identity (the same image object), never by their pixels.
//
//   OverlayState state;                 // everything off: the start state of a new overlay view
//   state.showsGrid = true;
//   state.metrics = studio::ScreenMetrics::guess(ControlDeviceKind::simulator, 1179, 2556);
//
// Light header.

#include "App/Studio/Overlay/AuditFinding.h"
#include "App/Studio/Overlay/ReadingStop.h"
#include "App/Studio/Overlay/ScreenMetrics.h"
#include "Platform/Image/RasterImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// How a design picture is compared with the screen: laid over it at an opacity, or shown left of a
// divider the person drags.
enum class DesignMode : std::uint8_t { overlay, slider };

// "Overlay", "Slider".
std::string_view designModeTitle(DesignMode mode);

struct OverlayState {
    bool showsGrid = false;
    double gridStep = 8; // device units
    bool showsRulers = false;
    std::shared_ptr<const RasterImage> design;
    DesignMode designMode = DesignMode::overlay;
    double designOpacity = 0.5;
    double sliderPosition = 0.5; // of the screen's width, 0 at the left edge
    bool showsMagnifier = false;
    std::shared_ptr<const RasterImage> loupe; // the latest still the loupe magnifies
    std::optional<std::string> selectedFinding;
    // The audit's boxes and reading stops drawn over the screen (empty while their switch is off).
    std::vector<studio::AuditFinding> findings;
    std::vector<studio::ReadingStop> stops;
    std::optional<studio::ScreenMetrics> metrics;

    // Any overlay that needs the view to follow the screen's rectangle: audit boxes and reading
    // stops sit on the screen's elements as much as the grid does.
    bool anyOverlayOn() const {
        return showsGrid || showsRulers || showsMagnifier || design != nullptr || !findings.empty() ||
               !stops.empty();
    }

    // Pictures compare as objects: the same image is equal, two copies of one picture are not.
    bool operator==(const OverlayState&) const = default;
};

} // namespace obrisk
