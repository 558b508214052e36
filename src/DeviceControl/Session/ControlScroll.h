#pragma once

// One scroll request: a single swipe across the screen or an element, or repeated swipes until an
// element is on screen. The direction names where the new content comes from: down reveals what
// lies below, so the finger moves upwards.
//
//   ControlScroll scroll{ControlScroll::Direction::down, 0.5, std::nullopt, until, 12, 200ms};
//   ControlGesture swipe = scroll.gesture(region);   // 13 samples over 200 ms, one finger
//
// The session's scroll operation plays the gesture; this value needs no device.

#include "DeviceControl/Protocol/ControlChoice.h"
#include "DeviceControl/Protocol/ControlGesture.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace obrisk {

struct ControlScroll {
    enum class Direction : std::uint8_t { up, down, left, right };

    Direction direction = Direction::down;
    // Fraction of the region's height (up, down) or width (left, right) one swipe spans.
    double distance = 0.5;
    // The element swiped in; absent: the whole screen.
    std::optional<ControlSelector> within{};
    // The element to bring on screen; absent: one swipe.
    std::optional<ControlSelector> until{};
    std::int64_t maxSwipes = 12;
    // After each swipe, before the next read.
    std::chrono::nanoseconds pause{std::chrono::milliseconds(200)};

    // The swipe for `region`: through its centre, `distance` of its extent long, every coordinate
    // kept within 0.08 to 0.92 of the screen so that no swipe starts at an edge (where the system
    // takes it for its own gestures).
    ControlGesture gesture(UnitRect region) const;

    bool operator==(const ControlScroll&) const = default;
};

template <>
struct ControlChoiceTraits<ControlScroll::Direction> {
    static constexpr std::array<std::string_view, 4> rawValues{"up", "down", "left", "right"};
};

} // namespace obrisk
