#pragma once

// The control side's one source of time is the runtime's Clock: the live clock in the app
// (Clock::live(), monotonic and continuous), a VirtualClock in tests. Every duration in the control
// code is measured and slept on it.

#include "Runtime/Clock.h"

namespace obrisk {

using ControlClock = Clock;

// A duration in milliseconds as a double: 1.5 s is 1500.0, 250 µs is 0.25.
constexpr double controlMilliseconds(Clock::Duration duration) noexcept {
    return static_cast<double>(duration.count()) / 1e6;
}

// A duration in whole milliseconds, rounded toward zero: what replies report as "...Ms".
constexpr std::int64_t wholeMilliseconds(Clock::Duration duration) noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

} // namespace obrisk
