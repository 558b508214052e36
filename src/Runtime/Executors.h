#pragma once

// Thread pools that actors' strands and other asynchronous work run on.
//
//   ExecutorPool pool(4);                      // 4 threads; stop() or the destructor joins them
//   Counter counter(pool.executor());         // an Actor makes its own strand on it
//
// Only work that never blocks runs here: blocking calls are awaited through `offload` (Offload.h),
// and loops that block for their whole life run on a Worker (Worker.h). A debug build stops a
// blocking call of the Runtime made on a pool thread (BlockingCheck.h).
// Moderately heavy: pulls <boost/asio/any_io_executor.hpp>.

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace obrisk {

using Executor = boost::asio::any_io_executor;

class ExecutorPool {
public:
    explicit ExecutorPool(std::size_t threads = 2);
    ~ExecutorPool();
    ExecutorPool(const ExecutorPool&) = delete;
    ExecutorPool& operator=(const ExecutorPool&) = delete;

    Executor executor() const;
    std::size_t threadCount() const noexcept;

    // Stops running handlers and joins the threads; work not yet run is dropped, and coroutines
    // waiting on callbacks are destroyed, so that a late callback lands nowhere. Idempotent.
    // Called from one of the pool's own handlers, it lets that thread go instead of joining it:
    // the handler returns and the thread ends on its own, so the pool may even be destroyed there.
    void stop();
    // True on one of this pool's threads.
    bool isPoolThread() const noexcept;

    // An executor for work that starts here and goes on on `rest` (a pool's executor), for a pool of
    // one thread that reads sockets and must only be held up by work that never waits. Work handed
    // over to it to run at once (dispatched) runs in place on this pool's thread and on `rest`'s
    // threads, and goes to `rest` from anywhere else; posted work goes to `rest`, save a continuation
    // deferred on this pool's thread, which stays here. So a coroutine spawned with it on this pool's
    // thread runs in place until it first waits, and on `rest` from then on: a call that answers at
    // once costs no hand-over to another thread. `rest` of any other kind (a strand) comes back as it
    // is. The executor may outlive this pool; it must not outlive `rest`.
    Executor startingHere(Executor rest) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk
