#pragma once

// Drives an io_context from the test thread without moving any clock: tests of actors on a virtual
// clock run what is ready, then decide themselves when time passes.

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

// Starts `operation` on the loop and runs it as far as it gets without time passing.
template <class T>
std::future<T> startOnLoop(boost::asio::io_context& io, boost::asio::awaitable<T> operation) {
    auto future = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
    runReadyHandlers(io);
    return future;
}

} // namespace obrisk::testing
