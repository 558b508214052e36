#pragma once

// Reads of a device's element tree go through the device's accessibility reader, which can hang or
// die. This wrapper restarts that reader once and retries the read once when a read fails in a way a
// restart may cure. A retry that fails too starts a 10-second cooldown during which later failures
// pass through without another restart, so a broken reader is never restarted in a loop.
//
//   ControlAccessibilityRecovery recovery(clock);
//   std::function<boost::asio::awaitable<ControlNode>(DeviceController&)> readTree =
//       [](DeviceController& device) { return device.snapshot(); };
//   auto read = co_await recovery.read(controller, readTree);          // name the function first (GCC 12)
//   if (read.recovered) meter.addRecoveries(1);
//
// Controllers that cannot restart their reader (no DeviceAccessibilityRecovering) get their
// failures back unchanged. Reads through one instance may run concurrently; only the cooldown is
// shared, under a mutex never held across a suspension.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace obrisk {

class ControlAccessibilityRecovery {
public:
    static constexpr Clock::Duration cooldown = std::chrono::seconds(10);

    template <class T>
    struct Read {
        T value;
        bool recovered = false; // the value came from the retry after a restart
    };

    template <class T>
    using ReadOnce = std::function<boost::asio::awaitable<T>(DeviceController&)>;
    using Hook = std::function<boost::asio::awaitable<void>()>;

    explicit ControlAccessibilityRecovery(Clock& clock) : clock_(clock) { }
    ControlAccessibilityRecovery(const ControlAccessibilityRecovery&) = delete;
    ControlAccessibilityRecovery& operator=(const ControlAccessibilityRecovery&) = delete;

    // At most one restart and two reads. `onRecovering` runs just before the restart.
    template <class T>
    boost::asio::awaitable<Read<T>> read(std::shared_ptr<DeviceController> controller, ReadOnce<T> readOnce,
                                         Hook onRecovering = {}, CallContext context = {}) {
        std::exception_ptr first;
        try {
            T value = co_await readOnce(*controller);
            co_return Read<T>{std::move(value), false};
        } catch (...) {
            first = std::current_exception();
        }
        DeviceAccessibilityRecovering& restartable = mayRestart(first, *controller, context);
        if (onRecovering) {
            co_await onRecovering();
        }

        std::exception_ptr restartFailure;
        try {
            co_await restartable.restartAccessibilityReader();
        } catch (...) {
            restartFailure = std::current_exception();
        }
        if (restartFailure) {
            // A restart that failed tells nothing about the reader: no cooldown, the read's error.
            if (isCancellation(restartFailure)) {
                throw Cancelled();
            }
            std::rethrow_exception(first);
        }

        std::exception_ptr retryFailure;
        try {
            T value = co_await readOnce(*controller);
            clearFailure();
            co_return Read<T>{std::move(value), true};
        } catch (...) {
            retryFailure = std::current_exception();
        }
        failedAgain(retryFailure);
    }

    // Exactly ControlError unavailable, timedOut and failed.
    static bool isRecoverable(const std::exception_ptr& error) noexcept;
    // The retry's error with the sentence that a restart was already tried.
    static ControlError report(const ControlError& error);

    // When the last retry failed; none at first and after every successful recovery.
    std::optional<Clock::TimePoint> lastFailure() const;

private:
    // The controller to restart, or throws: `first` itself when no restart is due, Cancelled when
    // the caller is cancelled.
    DeviceAccessibilityRecovering& mayRestart(const std::exception_ptr& first, DeviceController& controller,
                                              const CallContext& context) const;
    void clearFailure();
    // Starts the cooldown for a ControlError and throws its report; throws anything else unchanged.
    [[noreturn]] void failedAgain(const std::exception_ptr& error);

    Clock& clock_;
    mutable std::mutex lock_;
    std::optional<Clock::TimePoint> lastFailure_;
};

} // namespace obrisk
