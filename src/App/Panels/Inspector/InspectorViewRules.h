#pragma once

// What the inspector's views show, decided without a toolkit: the panel's three buttons, its
// status line, its reading key, a tree row's inset and fill, the selection card's texts, the
// overlay's layers and the size label's words. The widgets only draw these.
//
//   InspectorPanelStatus status = InspectorPanelStatus::of(tool, unsupported);
//   auto buttons = InspectorPanelButtons::of(tool, unsupported, poppedOut);
//   InspectOverlayLayers layers = InspectOverlayLayers::of(tool, overlaySize, picture);
//
// Main thread only (they read the tool). Light header.

#include "App/Kit/Look/ToolButtonLook.h"
#include "App/Panels/Inspector/InspectGeometry.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class InspectorTool;

inline constexpr const char* poppedOutReason = "Bring the device back to the main window first.";

// Inspect, live and reload, in that order.
struct InspectorPanelButtons {
    static std::array<ToolButtonState, 3> of(const InspectorTool& tool,
                                             const std::optional<std::string>& unsupported, bool poppedOut);
};

struct InspectorPanelStatus {
    enum class Kind : std::uint8_t { none, recovering, message, loading, empty };
    Kind kind = Kind::none;
    std::string text; // the message, or the empty state's title
    std::string symbol; // the empty state's symbol
    bool isError = false; // a message while the device offers the inspector

    static constexpr const char* recoveringText = "Recovering accessibility\u2026";
    static InspectorPanelStatus of(const InspectorTool& tool, const std::optional<std::string>& unsupported);
};

// The key the panel's reading follows: a new key restarts reading; none reads nothing.
std::optional<std::string> inspectorReadingKey(bool engaged, const std::optional<std::string>& liveKey,
                                               const ShellSize& picture);

struct InspectorRowLook {
    enum class Fill : std::uint8_t { clear, hover, pinned };
    double leading = 8; // 8 plus 8 per level, counting at most 8 levels
    Fill fill = Fill::clear;
    bool disclosure = false; // a chevron (else a spacer of its width)
    std::string disclosureLabel; // "Expand" while folded, "Collapse" unfolded

    static InspectorRowLook of(int depth, bool hasChildren, bool folded, bool hovering, bool pinned);
};

// The selection card: the hint while nothing is pinned, else the selector and two copy buttons.
struct InspectSelectionCard {
    static constexpr const char* hint =
        "Point at an element on the device. Click to pin it, then point at another to measure. Esc stops.";
    bool showsHint = true;
    std::string selector;
    std::string selectorButton; // "Copy selector" or "Copied"
    std::string frameButton; // "Copy frame" or "Copied"
    std::string size;

    static InspectSelectionCard of(const InspectorTool& tool, const ShellSize& picture);
};

// The size label's name and id of an element.
struct InspectWords {
    std::optional<std::string> name;
    std::optional<std::string> id;
    explicit InspectWords(const ControlNode& node);
};

// What the overlay draws over the picture, in its own points.
struct InspectOverlayLayers {
    ShellRect screen; // where the picture is drawn
    bool pointerArea = false;
    std::optional<ControlNode> pinned;
    std::optional<ControlNode> hovered; // the highlight, unless it is the pinned element
    std::optional<ShellRect> pinnedRect;
    std::optional<ShellRect> hoveredRect;
    std::vector<InspectGeometry::Gap> gaps; // pinned first, hovered second
    std::optional<ControlNode> labelled; // the hovered element, else the pinned one

    static InspectOverlayLayers of(const InspectorTool& tool, const ShellSize& overlay,
                                   const ShellSize& picture);
    // Where the picture is drawn in an overlay of that size (the inset bounds before any picture).
    static ShellRect screenOf(const ShellSize& overlay, const ShellSize& picture);
    // The fractions of the picture under a point of the overlay; none off the picture (its right and
    // bottom edges are off it) or with an empty picture rectangle.
    static std::optional<UnitPoint> fraction(const ShellRect& screen, double x, double y);
};

} // namespace obrisk
