#pragma once

// ExecutorPool::startingHere for a thread that runs a loop of its own. Moderately heavy: pulls
// <boost/asio/any_io_executor.hpp> (Executors.h).

#include "Runtime/Executors.h"

#include <memory>

namespace obrisk {

// The home of `startingHere` work on a thread that runs a loop of its own instead of a pool's (one
// that blocks reading a socket): `startingHere` behaves as ExecutorPool's with the entered thread
// as home, and a continuation deferred on that thread waits until the loop calls `runDeferred`,
// between its waits. Nothing else ever queues work here, so the loop needs no
// wake-up for it.
class HomeThread {
public:
    HomeThread();
    ~HomeThread();
    HomeThread(const HomeThread&) = delete;
    HomeThread& operator=(const HomeThread&) = delete;

    // Makes the calling thread the home until it leaves: called once, by the loop's thread.
    void enter();
    // The calling thread, the home, is one no more: called by a loop's thread that goes on to other
    // work (a pool's), once its loop has ended. Work deferred and not yet run stays untouched.
    void leave();
    // Runs the work deferred to the home so far, and what that defers in turn; never waits.
    void runDeferred();

    Executor startingHere(Executor rest) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk
