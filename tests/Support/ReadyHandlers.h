#pragma once

// Drives an io_context from the test thread without moving any clock: tests of actors on a virtual
// clock run what is ready, then decide themselves when time passes.

#include "Runtime/Await.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace obrisk::testing {

// Runs every handler that is ready, and those they make ready, until none is left.
inline void runReadyHandlers(boost::asio::io_context& io) {
    for (int round = 0; round < 10000; ++round) {
        io.restart();
        if (io.poll() == 0) {
            return;
        }
    }
}

// Ends every coroutine still waiting on the loop, such as a call a failed assertion left suspended:
// its waits are abandoned and the unwinding that posts runs here. A fixture calls it first in its
// teardown, so that those frames go while the actors and fakes they reach still exist, rather than
// later with the loop, after the fixture has freed them.
inline void endWaitingCoroutines(boost::asio::io_context& io) {
    PendingCompletions::abandonAllOf(io);
    runReadyHandlers(io);
}

// Starts `operation` on the loop and runs it as far as it gets without time passing.
template <class T>
std::future<T> startOnLoop(boost::asio::io_context& io, boost::asio::awaitable<T> operation) {
    auto future = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
    runReadyHandlers(io);
    return future;
}

} // namespace obrisk::testing
