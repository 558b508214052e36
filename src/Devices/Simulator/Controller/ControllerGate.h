#pragma once

// Admission of the agent calls on one simulator's controller, and the bounded wait of its teardown
// for the calls still in flight.
//
//   ControllerGate::Pass pass = gate.enter("perform(_:)");   // ControlError unavailable once closed
//   ...                                                       // the pass leaves the gate when it goes
//   bool drained = co_await gate.close(10s);                  // closes for good, waits at most 10 s
//   gate.runningNames();                                      // sorted names of calls still inside
//
// Thread-safe; the lock is never held while anything waits. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class ControllerGate {
public:
    static constexpr const char* endedText = "This device's session has ended.";

    // One admitted call: leaves the gate when it goes, on every way out.
    class [[nodiscard]] Pass {
    public:
        Pass() noexcept = default;
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), id_(other.id_) { }
        Pass& operator=(Pass&& other) noexcept {
            if (this != &other) {
                reset();
                gate_ = std::exchange(other.gate_, nullptr);
                id_ = other.id_;
            }
            return *this;
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() { reset(); }

        std::int64_t id() const noexcept { return id_; }
        void reset() noexcept {
            if (auto* gate = std::exchange(gate_, nullptr)) {
                gate->leave(id_);
            }
        }

    private:
        friend class ControllerGate;
        Pass(ControllerGate* gate, std::int64_t id) noexcept : gate_(gate), id_(id) { }
        ControllerGate* gate_ = nullptr;
        std::int64_t id_ = 0;
    };

    explicit ControllerGate(Clock& clock = Clock::live()) : clock_(clock) { }
    ControllerGate(const ControllerGate&) = delete;
    ControllerGate& operator=(const ControllerGate&) = delete;

    // Admits a call under its operation's name; ControlError unavailable "This device's session has
    // ended." once the gate is closed.
    Pass enter(std::string name);
    // Closes the gate for good and waits until no admitted call is left, at most `within`; true
    // when it drained.
    boost::asio::awaitable<bool> close(Clock::Duration within);
    // The names of the calls still admitted, sorted.
    std::vector<std::string> runningNames() const;
    bool isClosed() const;

private:
    void leave(std::int64_t id) noexcept;

    Clock& clock_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::int64_t next_ = 0;
    std::map<std::int64_t, std::string> names_;
    OneShot<> drained_;
};

} // namespace obrisk
