#pragma once

// Argument rules of the utility family: the nine controller-defined utility tools, whose arguments
// are checked here and then handed to the controller unchanged, and the two gestures the session
// builds itself ("device_drag" in its from/to and free-path forms).
//
//   ControlUtilityRequest::validate("device_system_gesture", args);   // throws ControlInvalid
//   if (ControlUtilityRequest::drawsPath(args)) { auto path = ControlUtilityRequest::path(args); ... }
//   else { auto drag = ControlUtilityRequest::drag(args); ... ControlUtilityRequest::dragGesture(...) }

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlGesture.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <string_view>

namespace obrisk::ControlUtilityRequest {

// The checks of one of the nine utility tools, in their fixed order; names outside the nine and
// the tools without arguments of their own pass.
void validate(std::string_view tool, const ControlArgs& args);

// Whether "device_drag" draws a free path: "points" is present and not null.
bool drawsPath(const ControlArgs& args);

// The free-path form: refuses "from" or "to" beside "points", reads "holdMs" (0 to 60000, default
// 0) and "milliseconds" (1 to 60000, default 500), and builds the resampled, held gesture.
ControlGesture path(const ControlArgs& args);
// {"from", "to", "points", "milliseconds"} of a played path.
JSONValue pathReply(const ControlGesture& gesture);

struct Drag {
    ControlTarget from;
    ControlTarget to;
    std::int64_t holdMs = 500;
    std::int64_t milliseconds = 500;
};
// The from/to form: "from" and "to" (objects holding a target), "holdMs" (1 to 60000, default 500)
// and "milliseconds" (1 to 60000, default 500).
Drag drag(const ControlArgs& args);
// The finger rests at `from` for the hold, then moves to `to` as the swipe of "device_swipe" does.
ControlGesture dragGesture(UnitPoint from, UnitPoint to, std::int64_t holdMs, std::int64_t milliseconds);

} // namespace obrisk::ControlUtilityRequest
