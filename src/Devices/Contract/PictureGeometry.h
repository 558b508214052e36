#pragma once

// Where a device's picture is drawn inside a container: fitted, keeping its shape, and centred within
// the device frame's bezel. The stage, the device windows and the simulator's own screen layout share it.
//
//   std::optional<ShellRect> picture = PictureGeometry::rect({1000, 2000}, {600, 800});
//
// Light header: standard library only.

#include "Devices/Contract/ShellGeometry.h"

#include <optional>

namespace obrisk {

namespace PictureGeometry {

inline constexpr double bezel = 7; // the device frame around the picture, on every side
inline constexpr double bezelPair = 2 * bezel;

// The picture fitted (up or down, keeping its shape) and centred in the container inset by the
// 7-point bezel, in the container's coordinates. With an empty picture the inset container itself;
// none (the null rectangle) when the container is less than 14 points wide or high.
std::optional<ShellRect> rect(ShellSize picture, ShellSize container);

// The published phone frame of a stage area R (in window coordinates): the picture's rectangle
// grown by the bezel when a live picture is known, else the whole area; none when R is too small.
std::optional<ShellRect> phoneFrame(ShellRect area, bool live, ShellSize picture);

} // namespace PictureGeometry

} // namespace obrisk
