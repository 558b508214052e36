#pragma once

// Lets one task at a time through, strictly first come, first served. Each control session holds
// one so that acting calls reach its device one after another.
//
//   ControlGate::Hold hold = co_await gate.enter();   // suspends while another task holds the gate
//   ... act on the device ...
//                                                     // the hold leaves the gate when it goes, on
//                                                     // every path, failures included
//
// Leaving hands the gate straight to the oldest waiter, so no newcomer slips in between. A wait is
// not cancellable: a waiter whose call was cancelled keeps its place and gets the gate in its turn
// (its hold then leaves it). A waiter whose executor has ended (and the waiting task with it) is
// passed over for the next, also when it ends after the gate was handed to it but before the waiter
// ran. The gate is not reentrant. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "Runtime/Await.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace obrisk {

class ControlGate {
public:
    // The one way to hold the gate: it leaves the gate when it goes (or is reset). An empty hold
    // holds nothing.
    class [[nodiscard]] Hold {
    public:
        Hold() noexcept = default;
        Hold(Hold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) { }
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                reset();
                gate_ = std::exchange(other.gate_, nullptr);
            }
            return *this;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { reset(); }

        bool holds() const noexcept { return gate_ != nullptr; }
        // Leaves the gate now; never suspends.
        void reset() noexcept {
            if (auto* gate = std::exchange(gate_, nullptr)) {
                gate->leave();
            }
        }

    private:
        friend class ControlGate;
        explicit Hold(ControlGate* gate) noexcept : gate_(gate) { }
        ControlGate* gate_ = nullptr;
    };

    ControlGate() = default;
    ControlGate(const ControlGate&) = delete;
    ControlGate& operator=(const ControlGate&) = delete;

    // Returns once the caller holds the gate; resumes on the caller's own executor.
    boost::asio::awaitable<Hold> enter();

private:
    void leave() noexcept;

    // What a hand-over sends the waiter: until the waiter takes it, it leaves the gate again if it
    // goes (the completion that carried it was dropped with its executor, before it ran).
    class Baton {
    public:
        explicit Baton(ControlGate* gate) noexcept : gate_(gate) { }
        Baton(const Baton&) = delete;
        Baton& operator=(const Baton&) = delete;
        ~Baton() {
            if (armed_.load()) {
                gate_->leave();
            }
        }
        void disarm() noexcept { armed_.store(false); }

    private:
        ControlGate* gate_;
        std::atomic<bool> armed_{true};
    };
    struct Passed {
        std::shared_ptr<Baton> baton;
    };
    bool tryEnter(const ClaimingResolver<Passed>* waiter);
    // Hands the gate to `waiter`; false when its executor has ended and nothing was sent.
    bool handTo(const ClaimingResolver<Passed>& waiter);

    std::mutex lock_;
    bool held_ = false;
    std::deque<ClaimingResolver<Passed>> waiters_; // oldest first; non-empty only while held_
};

} // namespace obrisk
