#pragma once

// Cancellation for every call that may wait.
//
//   std::stop_source source;
//   CallContext context{source.get_token()};
//   co_await clock.sleep(5s, context.stopToken());   // throws Cancelled once source.request_stop()
//   context.throwIfCancelled();                       // at loop heads and between steps
//
// Clean-up that must finish even when its caller was cancelled runs under CallContext::detached().
// Light header: standard library only.

#include <exception>
#include <stop_token>

namespace obrisk {

// The one error every cancelled wait, sleep, child process or loop reports.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The call was cancelled."; }
};

// Carries the stop token of one call down through everything the call waits on.
class CallContext {
public:
    CallContext() = default;
    explicit CallContext(std::stop_token stop) noexcept : stop_(std::move(stop)) { }

    // A context nothing can cancel.
    static CallContext detached() noexcept { return CallContext{}; }

    const std::stop_token& stopToken() const noexcept { return stop_; }
    bool isCancelled() const noexcept { return stop_.stop_requested(); }
    void throwIfCancelled() const {
        if (stop_.stop_requested()) {
            throw Cancelled();
        }
    }

private:
    std::stop_token stop_;
};

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw Cancelled();
    }
}

inline void throwIfCancelled(const CallContext& context) {
    context.throwIfCancelled();
}

// True when the exception is the cancellation error.
bool isCancellation(const std::exception_ptr& error) noexcept;

} // namespace obrisk
