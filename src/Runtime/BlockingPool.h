#pragma once

// The threads that blocking work runs on: child process waits, pipe pumps, file copies, calls into
// a runtime that may stall. Executors never block; what blocks comes here, through `offload`
// (Offload.h) when a coroutine awaits it, or a Worker (Worker.h) for a loop that blocks all its life.
//
//   BlockingPool::shared().start([fd] { pump(fd); }, "adb.pump");   // runs on its own, ends by itself
//
// The pool grows while every thread is busy, so one job that blocks for ever never holds up the
// next, and a thread idle for a while leaves. Jobs are never dropped: each runs to its end. The
// pool lives as long as the process. Light header.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace obrisk {

class BlockingPool {
public:
    using Job = std::function<void()>;

    // The process's pool, made on first use and never destroyed.
    static BlockingPool& shared();

    // Runs `job` on a pool thread named `name` while it runs (at most 15 bytes are kept).
    void start(Job job, std::string name = "blocking");

    // Threads of the pool now, busy or idle (tests and diagnostics).
    std::size_t threadCount() const;
    // True on one of the pool's threads.
    static bool isPoolThread() noexcept;

    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

private:
    BlockingPool();
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
