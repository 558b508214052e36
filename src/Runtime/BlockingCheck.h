#pragma once

// Where nothing may wait for other work: the executor pool's threads for their whole life, and the
// main executor's thread while it runs handlers. A job that blocks there holds a thread the work it
// waits for may need (a strand's next turn, a reply posted to the same loop), so under load the
// wait becomes a hang. The Runtime's blocking calls (SerialQueue::sync, OneShot::wait and waitFor,
// Actor::callSync, runToEnd, VirtualClock::waitForSleepers) ask first, and a debug build stops there
// with the call's name; an optimized build checks nothing.
//
//   BlockingCheck::Forbidden here("the executor pool");   // for as long as `here` lives
//   BlockingCheck::check("SerialQueue::sync");             // stops a debug build on such a thread
//
// Threads of the blocking pool (offload, Worker, the serial queue's runner) are never marked: blocking
// is what they are for. Light header.

namespace obrisk {

class BlockingCheck {
public:
    // Marks the calling thread while it lives; scopes nest, the innermost names the thread.
    class Forbidden {
    public:
        explicit Forbidden(const char* where) noexcept;
        ~Forbidden();
        Forbidden(const Forbidden&) = delete;
        Forbidden& operator=(const Forbidden&) = delete;

    private:
        const char* outer_;
    };

    // What the calling thread is marked as, or null where blocking is allowed.
    static const char* forbiddenHere() noexcept;
    // Stops a debug build (with a message naming `call` and the thread) when the calling thread is
    // marked.
    static void check(const char* call) noexcept;
};

} // namespace obrisk
