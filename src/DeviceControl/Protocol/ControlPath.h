#pragma once

// Free-form drag paths: an agent draws a finger path point by point ("points" of "device_drag"),
// the path is checked, spread out in time, filled in so neighbouring samples stay close, and
// optionally held at its start before it moves.
//
//   auto samples = ControlPath::parse(args.given("points"), 500);   // throws ControlInvalid
//   ControlGesture drag = ControlPath::gesture(samples, holdMs);      // resampled every 8 ms
//
// Every sample is a one-finger sample.

#include "DeviceControl/Protocol/ControlGesture.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <vector>

namespace obrisk::ControlPath {

using Samples = std::vector<ControlGesture::Sample>;

// Reads the "points" value: 2 to 1000 entries {x, y, ms?}. With ms on every entry the times are
// made relative to the first; without, the entries are spread evenly over `milliseconds`. Throws
// ControlInvalid (invalid parameters) naming the first fault.
Samples parse(const JSONValue* points, std::int64_t milliseconds);

// Inserts evenly spaced samples between neighbours that lie two or more steps apart in time, so
// that after it neighbouring samples are less than two steps apart. A step below 2 counts as 1.
Samples sampled(const Samples& samples, std::int64_t step);

// Every sample delayed by `holdMilliseconds`, behind a first sample at the first point at 0 ms, so
// the finger rests where it touched down before it moves. No hold (0 or less) or no samples: as is.
Samples held(Samples samples, std::int64_t holdMilliseconds);

// The played gesture: resampled every 8 ms, then held.
ControlGesture gesture(const Samples& samples, std::int64_t holdMilliseconds);

} // namespace obrisk::ControlPath
