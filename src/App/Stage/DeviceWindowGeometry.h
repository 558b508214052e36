#pragma once

// Where popped-out device windows go and how large they are. A device window's content is the
// device (picture plus bezel, sized by StageLayout::phoneSize) plus the window view's fixed chrome:
// 28 points across (14 on each side) and 135 points down (header 44, actions 44, agent strip 40 and
// 7 below it). Opening, refitting after a rotation and the view's own layout all use these two
// numbers, so a window turned twice gives back the same device size.
//
//   ShellSize content = DeviceWindowGeometry::initialContent(picture, model.phoneLongEdge);
//   ShellRect placed = DeviceWindowGeometry::beside(window, anchor, visible);
//   if (DeviceWindowGeometry::needsRefit(picture, recorded)) { ... fitFrame(...) ... }
//
// Coordinates grow right and down. Light header: standard library only.

#include "Devices/Contract/ShellGeometry.h"

#include <optional>

namespace obrisk {

namespace DeviceWindowGeometry {

inline constexpr double headerHeight = 44;
inline constexpr double actionsHeight = 44;
inline constexpr double agentStripHeight = 40;
inline constexpr double agentStripGap = 7;
inline constexpr double sideInset = 14;
inline constexpr double chromeWidth = 2 * sideInset; // 28
inline constexpr double chromeHeight = headerHeight + actionsHeight + agentStripHeight + agentStripGap; // 135
inline constexpr ShellSize contentMinimum{320, 360};
inline constexpr double largestInitialLongEdge = 720;
inline constexpr double besideGap = 16;
inline constexpr double aboveAnchor = 44;
// A picture whose shape changes by this fraction or less keeps its window.
inline constexpr double refitTolerance = 0.02;

// The content size of a new window: the device at the person's long edge (at most 720) plus the
// chrome, at least 320 wide.
ShellSize initialContent(std::optional<ShellSize> picture, double longEdge);

// The window's frame with its top-left corner moved to `topLeft`, kept on the visible frame (the
// left and bottom edges win when the window is larger than it); the origin is made whole.
ShellRect moved(const ShellRect& window, ShellPoint topLeft, const ShellRect& visible);

// The part of the stage a placed window sits beside: the stage window's frame in full-window mode or
// without a known phone frame; in compact mode the device picture's band, reaching to the stage's
// edge on a side that shows a pane card. `phoneFrame` is measured from the stage window's top left.
ShellRect anchor(const ShellRect& stage, bool fullWindow, std::optional<ShellRect> phoneFrame, bool leftCard,
                 bool rightCard);

// The window placed 16 points right of the anchor (else left of it, else at the visible frame's
// right edge), its top 44 points above the anchor's top but never above the visible frame.
ShellRect beside(const ShellRect& window, const ShellRect& anchor, const ShellRect& visible);

// True when a window fitted to `recorded` (none: never fitted) must be fitted to `picture`: the
// picture is usable and its aspect ratio differs by more than 2 %.
bool needsRefit(ShellSize picture, std::optional<ShellSize> recorded);

// The frame that fits a window to a picture's shape, keeping the device's long edge (shrunk to fit
// the visible frame) and the window's centre. `content` is the current content size and
// `decoration` what the window's frame adds around its content.
ShellRect fitFrame(ShellSize content, ShellSize decoration, ShellPoint centre, ShellSize picture,
                   const ShellRect& visible);

} // namespace DeviceWindowGeometry

} // namespace obrisk
