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
// Name the callable in a local, as above: a capturing lambda written inside a co_awaited call is a
// temporary some compilers destroy twice. The job must not touch the awaiting coroutine's frame: the
// frame may be gone (its executor ended) by the time the job finishes, and then its result lands
// nowhere. Give it copies or shared state. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/Await.h"
#include "Runtime/BlockingPool.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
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

} // namespace offload_detail

template <class T>
boost::asio::awaitable<T> offload(std::function<T()> job, std::string name = "offload") {
    using Shared = std::shared_ptr<offload_detail::Outcome<T>>;
    std::function<void(Resolver<Shared>)> start = [job = std::move(job), name](Resolver<Shared> resolve) {
        BlockingPool::shared().start(
            [job, resolve = std::move(resolve)] {
                auto outcome = std::make_shared<offload_detail::Outcome<T>>();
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
            },
            name);
    };
    Shared outcome = co_await awaitCallback<Shared>(start);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*outcome->value);
    }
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
