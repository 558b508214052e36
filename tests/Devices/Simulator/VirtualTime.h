#pragma once

// Runs a call that sleeps on a virtual clock from a thread of its own, advancing the clock from
// the test thread whenever the call waits, until it ends.

#include "Runtime/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

namespace obrisk {

template <class F>
auto runAdvancing(VirtualClock& clock, F&& call) -> decltype(call()) {
    auto result = std::async(std::launch::async, std::forward<F>(call));
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        clock.advanceToNext();
    }
    return result.get();
}

} // namespace obrisk
