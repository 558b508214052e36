#pragma once

// The one way a coroutine awaits blocking work (SQLite, file copies, waiting for a child, a call
// into a runtime that may stall): the job runs on the blocking pool, the coroutine's executor stays
// free, and the coroutine resumes there with the job's value or its exception.
//
//   std::function<void()> job = [&store] { store.release(reservation); };
//   co_await offload(std::move(job));
//   std::function<ControlImage()> encode = [=] { return encodePicture(raw); };
//   ControlImage image = co_await offload(std::move(encode));
//
// Work that must keep its place among a serial queue's jobs is awaited the same way: it runs on the
// queue behind everything queued so far, and the coroutine resumes on its own executor (a job the
// queue drops unrun, its owner gone, answers std::logic_error):
//
//   std::function<bool()> step = [this] { return stepOnQueue(); };
//   bool done = co_await offloadTo(queue, std::move(step));
//
// Name the callable in a local, as above: a capturing lambda written inside a co_awaited call is a
// temporary some compilers destroy twice. The job must not touch the awaiting coroutine's frame: the
// frame may be gone (its executor ended) by the time the job finishes, and then its result lands
// nowhere. Give it copies or shared state. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/Await.h"
#include "Runtime/BlockingPool.h"
#include "Runtime/SerialQueue.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace obrisk {

namespace offload_detail {

// (An exception_ptr of its own would read as the completion's error to Asio, hence the wrapper.)
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct Outcome<void> {
    std::exception_ptr error;
};

// One hand-over of a job: run where it was handed, or answered with `dropped` when it goes unrun.
template <class T>
struct Attempt {
    using Shared = std::shared_ptr<Outcome<T>>;

    std::function<T()> job;
    Resolver<Shared> resolve;
    std::string dropped;
    bool ran = false;

    void run() {
        ran = true;
        auto outcome = std::make_shared<Outcome<T>>();
        try {
            if constexpr (std::is_void_v<T>) {
                job();
            } else {
                outcome->value.emplace(job());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        resolve(std::move(outcome));
    }

    Attempt() = default;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
        if (!ran && resolve) {
            auto outcome = std::make_shared<Outcome<T>>();
            outcome->error = std::make_exception_ptr(std::logic_error(dropped));
            resolve(std::move(outcome));
        }
    }
};

// Awaits `job` handed by `hand` to whatever runs it.
template <class T>
boost::asio::awaitable<T> awaitHandedOver(std::function<T()> job, std::string dropped,
                                          std::function<void(std::function<void()>)> hand) {
    using Shared = std::shared_ptr<Outcome<T>>;
    std::function<void(Resolver<Shared>)> start = [job = std::move(job), dropped = std::move(dropped),
                                                   hand = std::move(hand)](Resolver<Shared> resolve) {
        auto attempt = std::make_shared<Attempt<T>>();
        attempt->job = job;
        attempt->resolve = std::move(resolve);
        attempt->dropped = dropped;
        hand([attempt] { attempt->run(); });
    };
    Shared outcome = co_await awaitCallback<Shared>(start);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*outcome->value);
    }
}

} // namespace offload_detail

template <class T>
boost::asio::awaitable<T> offload(std::function<T()> job, std::string name = "offload") {
    return offload_detail::awaitHandedOver<T>(
        std::move(job), "The blocking job " + name + " didn't run.",
        [name](std::function<void()> run) { BlockingPool::shared().start(std::move(run), name); });
}

// Runs `job` on `queue` behind everything queued so far; the queue must outlive the wait.
template <class T>
boost::asio::awaitable<T> offloadTo(SerialQueue& queue, std::function<T()> job) {
    return offload_detail::awaitHandedOver<T>(
        std::move(job), "The queue " + queue.name() + " has closed.",
        [&queue](std::function<void()> run) { queue.post(std::move(run)); });
}

template <class F>
    requires std::is_invocable_v<F&> && std::is_copy_constructible_v<F>
boost::asio::awaitable<std::invoke_result_t<F&>> offloadTo(SerialQueue& queue, F job) {
    return offloadTo(queue, std::function<std::invoke_result_t<F&>()>(std::move(job)));
}

// The same for any callable that can be copied (a lambda named in a local).
template <class F>
    requires std::is_invocable_v<F&> && std::is_copy_constructible_v<F>
boost::asio::awaitable<std::invoke_result_t<F&>> offload(F job, std::string name = "offload") {
    return offload(std::function<std::invoke_result_t<F&>()>(std::move(job)), std::move(name));
}

// Starts `job` on the blocking pool and lets it run on its own: a pump or a watcher that ends by
// itself and reports through shared state (a latch, a queue). The job may own what cannot be
// copied (a descriptor); it goes on the pool thread once the job has run.
template <class F>
void offloadDetached(F job, std::string name = "offload") {
    auto owned = std::make_shared<F>(std::move(job));
    BlockingPool::shared().start([owned] { (*owned)(); }, std::move(name));
}

} // namespace obrisk
