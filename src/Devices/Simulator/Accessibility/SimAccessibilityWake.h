#pragma once

// Waking a simulator's accessibility before reading the app in front, on runtimes that need no
// automation bootstrap: read; when the service is silent or sees no app, ask it once to turn on app
// accessibility, then read again about every 150 ms while it still sees no app, all within one
// budget. No single read or enable gets more than 5 seconds.
//
//   T app = co_await SimAccessibilityWake::frontmost<T>(8s, now, sleep, read, enable, context);
//
// The loop knows no clock and no reader: the time, the pause, the read and the enable step are
// handed in, so its rules are tested with scripted steps.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace obrisk::SimAccessibilityWake {

inline constexpr Clock::Duration stepLimit = std::chrono::seconds(5);
inline constexpr Clock::Duration pauseLimit = std::chrono::milliseconds(150);

using Now = std::function<Clock::Duration()>;
using Step = std::function<boost::asio::awaitable<void>(Clock::Duration)>;
template <class T>
using Read = std::function<boost::asio::awaitable<T>(Clock::Duration)>;

inline bool isRetryable(const ControlError& error) noexcept {
    return error.kind() == ControlError::Kind::unavailable || error.kind() == ControlError::Kind::timedOut;
}

template <class T>
boost::asio::awaitable<T> frontmost(Clock::Duration within, Now now, Step sleep, Read<T> read, Step enable,
                                    CallContext context) {
    const Clock::Duration deadline = now() + std::max(within, Clock::Duration::zero());
    // The budget of one step: at most stepLimit, never past the deadline; none when nothing is left.
    auto budget = [&]() -> std::optional<Clock::Duration> {
        Clock::Duration left = std::min(stepLimit, std::max(deadline - now(), Clock::Duration::zero()));
        return left > Clock::Duration::zero() ? std::optional(left) : std::nullopt;
    };

    std::optional<Clock::Duration> first = budget();
    if (!first) {
        throw ControlError::timedOut("The simulator's accessibility service didn't answer.");
    }
    std::optional<ControlError> last;
    try {
        co_return co_await read(*first);
    } catch (const ControlError& error) {
        if (!isRetryable(error)) {
            throw;
        }
        last = error;
    }
    context.throwIfCancelled();
    std::optional<Clock::Duration> enableBudget = budget();
    if (!enableBudget) {
        throw *last;
    }
    std::exception_ptr enableFailure;
    try {
        co_await enable(*enableBudget);
    } catch (...) {
        enableFailure = std::current_exception();
    }
    if (enableFailure) {
        context.throwIfCancelled();
        if (isCancellation(enableFailure)) {
            std::rethrow_exception(enableFailure);
        }
        throw *last;
    }
    context.throwIfCancelled();

    while (true) {
        std::optional<Clock::Duration> step = budget();
        if (!step) {
            throw *last;
        }
        std::optional<ControlError> failure;
        try {
            co_return co_await read(*step);
        } catch (const ControlError& error) {
            if (error.kind() != ControlError::Kind::unavailable) {
                throw;
            }
            failure = error;
        }
        Clock::Duration remaining = deadline - now();
        if (remaining <= Clock::Duration::zero()) {
            throw ControlError::unavailable(failure->reason());
        }
        co_await sleep(std::min(remaining, pauseLimit));
        context.throwIfCancelled();
        last = ControlError::unavailable(failure->reason());
    }
}

} // namespace obrisk::SimAccessibilityWake
