#pragma once

// Waiting for a set of running tasks, but not longer than a time limit, and giving up 5 seconds
// after quitting began.
//
//   std::vector<OneShot<>> done = ...;      // each settled when its task ends
//   bool finished = co_await DeviceWork::finished(done, 10s, quitting, clock);
//
// The tasks are neither cancelled nor touched; once the answer is known, the timers it started
// are cancelled and nothing is left waiting on the clock.

#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <vector>

namespace obrisk {

struct DeviceWork {
    static constexpr std::chrono::seconds quitGrace{5};

    // Calls `done` once: true when every task finished in time, false otherwise.
    static void whenFinished(std::vector<OneShot<>> tasks, Clock::Duration timeLimit, OneShot<> quitting,
                             Clock& clock, std::function<void(bool)> done);

    static boost::asio::awaitable<bool> finished(std::vector<OneShot<>> tasks, Clock::Duration timeLimit,
                                                 OneShot<> quitting, Clock& clock = Clock::live());
};

} // namespace obrisk
