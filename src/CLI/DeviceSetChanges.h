#pragma once

// Changes in the folder of a simulator device set, for `performance watch`: entries created,
// removed or renamed in it, and the folder itself moved, deleted or unmounted. A reader thread waits
// for the kernel's events and raises one flag however many arrive at once.
//
//   auto changes = DeviceSetChanges::open("/sets/ci", Clock::live());   // none: watch by sleeping
//   changes->wait(5s);   // returns early on a change; then re-checks every 250 ms for 2 s
//
// After a change the next waits are short (250 ms) for two seconds, so a copy or deletion that
// touches the folder many times gives a few quick passes rather than one per event, then the
// waits fall back to the watch interval.

#include "Runtime/Clock.h"

#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class DeviceSetChanges {
public:
    static constexpr Clock::Duration settleWait = std::chrono::milliseconds(250);
    static constexpr Clock::Duration settleWindow = std::chrono::seconds(2);

    // Nothing when the folder cannot be watched.
    static std::unique_ptr<DeviceSetChanges> open(const std::string& path, Clock& clock);
    ~DeviceSetChanges();
    DeviceSetChanges(const DeviceSetChanges&) = delete;
    DeviceSetChanges& operator=(const DeviceSetChanges&) = delete;

    // Waits for a change: at most 250 ms inside the settle window, else at most `longest`. Answers
    // whether a change ended the wait. A full wait ended by a change opens the settle window.
    bool wait(Clock::Duration longest);

    // Ends the settle window at once (the watch does when the set's members change).
    void clearSettle();
    std::optional<Clock::TimePoint> settleUntil() const;

    struct State;

private:
    explicit DeviceSetChanges(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace obrisk
