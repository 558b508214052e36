#pragma once

// Notices that the machine woke from sleep: the time it spent suspended shows as a jump between
// the boot clock (which counts suspension) and the monotonic clock (which does not).
//
//   Subscription watch = watchSystemWake([] { ... });   // called on the watch's own thread
//
// Light header.

#include "Runtime/Observable.h"

#include <chrono>
#include <functional>

namespace obrisk {

// Checks every `period`; a suspension of more than `threshold` between two checks counts as a wake.
Subscription watchSystemWake(std::function<void()> onWake,
                             std::chrono::milliseconds period = std::chrono::seconds(2),
                             std::chrono::milliseconds threshold = std::chrono::milliseconds(1500));

// The time this machine has spent suspended since it booted.
std::chrono::nanoseconds suspendedTime() noexcept;

} // namespace obrisk
