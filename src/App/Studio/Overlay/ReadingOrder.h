#pragma once

// The order in which a screen reader would most likely move through a screen, predicted from the
// element tree alone. Android keeps the tree's order; iOS reads siblings line by line, left to
// right and top to bottom. An interactive container is read as one stop.
//
//   auto stops = studio::ReadingOrder::stops(tree, ControlPlatform::iOS);
//
// Pure functions, safe on any thread.

#include "App/Studio/Overlay/ReadingStop.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace obrisk::studio::ReadingOrder {

std::vector<ReadingStop> stops(const ControlNode& tree, ControlPlatform platform);

// "Comes first" of two siblings on iOS: the same line (overlapping by more than half the smaller
// height) reads by x, different lines by y, ties by tree index. Not transitive for chains of
// boxes that overlap pairwise, so only the sort below may be used with it.
bool readsBefore(const UnitRect& a, std::size_t aIndex, const UnitRect& b, std::size_t bIndex);

// A stable sort of the indices 0 ..< count by `before`, safe for a comparison that is not a strict
// weak order: under 64 items an insertion sort (each item moves left past every placed item that
// reads after it), above that a merge of natural runs. Every index comes back exactly once.
std::vector<std::size_t> stableOrder(std::size_t count,
                                     const std::function<bool(std::size_t, std::size_t)>& before);

} // namespace obrisk::studio::ReadingOrder
