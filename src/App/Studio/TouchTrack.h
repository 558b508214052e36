#pragma once

// The touches a person made on the mirrored screen while a clip was recorded, and which touch
// indicators are visible at any instant of the clip: where, how large and how opaque.
//
//   TouchTrack track{{{0.0, 0, TouchEvent::Phase::down, {0.5, 0.5}},
//                     {0.4, 0, TouchEvent::Phase::up, {0.5, 0.6}}}};
//   for (const FingerState& finger : track.fingers(0.3, 0.28)) draw(finger);
//
// A touch grows in over about a quarter of a second; a lifted one swells a little and fades over
// the linger time. Times count seconds from the recording's start, in order. Plain values.

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <vector>

namespace obrisk {

struct TouchEvent {
    enum class Phase : std::uint8_t { down, move, up };

    double time = 0;
    std::int64_t finger = 0;
    Phase phase = Phase::down;
    UnitPoint point;

    bool operator==(const TouchEvent&) const = default;
    JSONValue toJSON() const;
    static TouchEvent fromJSON(const JSONValue& value);
};

struct FingerState {
    UnitPoint point;
    double scale = 0;
    double opacity = 0;
    bool operator==(const FingerState&) const = default;
};

struct TouchTrack {
    std::vector<TouchEvent> events;

    bool operator==(const TouchTrack&) const = default;
    JSONValue toJSON() const;
    static TouchTrack fromJSON(const JSONValue& value);

    // The indicators visible at `at`: fingers pushed aside by a new press of the same finger first
    // (in the order they were), then the current contacts by finger number.
    std::vector<FingerState> fingers(double at, double linger) const;
};

} // namespace obrisk
