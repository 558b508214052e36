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
    // The same with every home thread as home, for an actor that the loops of many homes call (its
    // strand's executor): work one of them hands over to run at once runs in place there, and on
    // `rest`'s own threads, so that a call into the actor that never waits costs no hand-over; a
    // continuation deferred on a home thread stays on that home, and anything else posted, and
    // whatever is handed over from elsewhere, goes to `rest`. The actor's strand may thus wait on a
    // home's deferred work: a loop whose thread hands work to such an actor runs what was deferred
    // to it on every way out of the loop, before it leaves.
    static Executor startingOnAnyHome(Executor rest);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk
