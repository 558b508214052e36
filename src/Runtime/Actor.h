#pragma once

// Actors: one operation at a time, the others interleave at every wait.
//
// An actor owns a strand. Each of its asynchronous operations is a coroutine run on that strand,
// so it resumes on the strand after every co_await and the strand is free while it waits.
//
//   class Counter : public Actor {
//   public:
//       using Actor::Actor;
//       boost::asio::awaitable<int> add(int n) { return run(addOnStrand(n)); }
//   private:
//       boost::asio::awaitable<int> addOnStrand(int n) { total_ += n; co_return total_; }
//       int total_ = 0;   // touched only on the strand
//   };
//
//   int a = co_await counter.add(1);          // from another coroutine (any executor)
//   int b = counter.callSync(counter.add(2)); // from a plain thread (never from an executor thread)
//
// The actor must outlive every operation it started (hold it in a shared_ptr where needed).
//
// Two coroutine rules for this compiler (GCC 12):
// - Never put a lambda that captures anything non-trivial inside a co_await expression: GCC 12
//   destroys such a temporary twice. Name it first: `auto start = [..]{..}; co_await f(start);`.
// - Never put a braced list ({"a", b}) inside a co_await expression: GCC 12 fails with "array
//   used as initializer". Declare the vector first: `std::vector<std::string> args{..}; co_await
//   f(std::move(args));`.
// - A coroutine lambda's captures die with the lambda object: make coroutines free or member
//   functions taking their inputs as parameters, not `[&]() -> awaitable<T> {..}()`.
// Heavy: pulls Boost.Asio's strand and co_spawn; include it only where actors are defined or run.

#include "Runtime/BlockingCheck.h"
#include "Runtime/Executors.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cassert>
#include <exception>
#include <future>
#include <string>
#include <utility>

namespace obrisk {

using Strand = boost::asio::strand<Executor>;

// Runs `operation` on `strand`; the awaiting coroutine resumes on its own executor.
template <class T>
boost::asio::awaitable<T> runOn(const Strand& strand, boost::asio::awaitable<T> operation) {
    return boost::asio::co_spawn(strand, std::move(operation), boost::asio::use_awaitable);
}

// Runs `operation` on `executor` for a plain thread: the future gets its result or its error.
template <class T>
std::future<T> submitTo(const Executor& executor, boost::asio::awaitable<T> operation) {
    return boost::asio::co_spawn(executor, std::move(operation), boost::asio::use_future);
}

// Runs `operation` to its end on the calling plain thread (one that may block, never an executor's:
// BlockingCheck), on a loop of its own; rethrows its error.
template <class T>
T runToEnd(boost::asio::awaitable<T> operation) {
    BlockingCheck::check("runToEnd");
    boost::asio::io_context here(1);
    std::future<T> result = boost::asio::co_spawn(here, std::move(operation), boost::asio::use_future);
    here.run();
    return result.get();
}

// Reports a failed detached operation (cancellation is not a failure).
void reportDetachedFailure(const std::string& what, std::exception_ptr error) noexcept;

// Starts `operation` on `executor` and lets it run on its own.
inline void spawnDetached(const Executor& executor, boost::asio::awaitable<void> operation,
                          std::string what) {
    boost::asio::co_spawn(executor, std::move(operation), [what = std::move(what)](std::exception_ptr error) {
        reportDetachedFailure(what, error);
    });
}

class Actor {
public:
    explicit Actor(const Executor& executor) : strand_(boost::asio::make_strand(executor)) { }
    virtual ~Actor() = default;

    const Strand& strand() const noexcept { return strand_; }
    bool isOnStrand() const noexcept { return strand_.running_in_this_thread(); }

    template <class T>
    boost::asio::awaitable<T> run(boost::asio::awaitable<T> operation) const {
        return runOn(strand_, std::move(operation));
    }

    template <class T>
    std::future<T> submit(boost::asio::awaitable<T> operation) const {
        return submitTo(Executor(strand_), std::move(operation));
    }

    // Blocks the calling plain thread until `operation` finished on the strand; rethrows its error.
    template <class T>
    T callSync(boost::asio::awaitable<T> operation) const {
        assert(!isOnStrand() && "callSync on the actor's own strand would deadlock");
        BlockingCheck::check("Actor::callSync");
        return submit(std::move(operation)).get();
    }

    void spawn(boost::asio::awaitable<void> operation, std::string what) const {
        spawnDetached(Executor(strand_), std::move(operation), std::move(what));
    }

private:
    Strand strand_;
};

} // namespace obrisk
