#pragma once

// A touch gesture as a timed series of finger positions: the fingers touch down at the first
// sample, move through the ones between and lift after the last. Nothing is checked here; the
// device controllers refuse what they cannot play.
//
//   ControlGesture::tap({0.5, 0.5})
//   ControlGesture::longPress(point, 800)
//   ControlGesture::swipe(from, to, 300, 12)     // 13 samples evenly spaced in place and time
//   ControlGesture::pinch(center, 2.0, 0.15, 300, 12)  // two fingers from 0.15 to 0.30 off centre

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Runtime/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace obrisk {

struct ControlGesture {
    struct Sample {
        UnitPoint point; // the first finger
        std::optional<UnitPoint> second; // the second finger, absent for one-finger gestures
        std::int64_t atMilliseconds = 0; // from the gesture's start

        JSONValue toJSON() const;
        static Sample fromJSON(const JSONValue& value);

        bool operator==(const Sample&) const = default;
    };

    std::vector<Sample> samples{};

    static ControlGesture tap(UnitPoint point);
    static ControlGesture longPress(UnitPoint point, std::int64_t milliseconds);
    // steps below 1 count as 1. Refuses (std::invalid_argument) a step count or duration whose
    // sample times would overflow, which no caller passes.
    static ControlGesture swipe(UnitPoint from, UnitPoint to, std::int64_t milliseconds, std::int64_t steps);
    // Two fingers level with `center`, starting `spread` to either side of it and ending
    // `spread` × `scale` away (above 1 apart, below 1 together); every x kept within 0 to 1.
    // steps below 2 count as 1. Refuses overflowing times as swipe does.
    static ControlGesture pinch(UnitPoint center, double scale, double spread, std::int64_t milliseconds,
                                std::int64_t steps);

    JSONValue toJSON() const;
    static ControlGesture fromJSON(const JSONValue& value);

    bool operator==(const ControlGesture&) const = default;
};

} // namespace obrisk

template <>
struct std::hash<obrisk::ControlGesture::Sample> {
    std::size_t operator()(const obrisk::ControlGesture::Sample& sample) const noexcept;
};
template <>
struct std::hash<obrisk::ControlGesture> {
    std::size_t operator()(const obrisk::ControlGesture& gesture) const noexcept;
};
