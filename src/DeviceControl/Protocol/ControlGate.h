#pragma once

// Lets one task at a time through, strictly first come, first served. Each control session holds
// one so that acting calls reach its device one after another.
//
//   co_await gate.enter();     // suspends while another task holds the gate
//   ... act on the device ...
//   gate.leave();              // on every path, failures included
//
// leave hands the gate straight to the oldest waiter, so no newcomer slips in between. A wait is
// not cancellable: a waiter whose call was cancelled keeps its place, gets the gate in its turn and
// must still leave. The gate is not reentrant. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/Await.h"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <mutex>

namespace obrisk {

class ControlGate {
public:
    ControlGate() = default;
    ControlGate(const ControlGate&) = delete;
    ControlGate& operator=(const ControlGate&) = delete;

    // Returns once the caller holds the gate; resumes on the caller's own executor.
    boost::asio::awaitable<void> enter();
    // Gives the gate up; never suspends.
    void leave();

private:
    struct Passed { };
    bool tryEnter(const Resolver<Passed>* waiter);

    std::mutex lock_;
    bool held_ = false;
    std::deque<Resolver<Passed>> waiters_; // oldest first; non-empty only while held_
};

} // namespace obrisk
