#pragma once

// Bridges callback-style completions into coroutines.
//
//   int n = co_await awaitCallback<int>([&](auto resolve) { startSomething(std::move(resolve)); });
//
// `resolve` may be called from any thread, exactly once; the coroutine resumes on its own executor
// (so an actor's coroutine stays on its strand). If `resolve` is dropped uncalled, the coroutine
// never resumes and is destroyed with its executor.
//
// Moderately heavy: pulls Boost.Asio's coroutine support.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

template <class T>
using Resolver = std::function<void(T)>;

namespace detail {

template <class T>
struct CallbackInitiation {
    template <class Handler>
    void operator()(Handler handler, std::function<void(Resolver<T>)> start) const {
        // Tracked work keeps the executor's loop alive while the callback is outstanding. It travels
        // with the posted completion, so that it is let go on the loop's own thread: the thread that
        // resolves may still be unwinding when the loop, its work done, is destroyed.
        using Work = decltype(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                  boost::asio::execution::outstanding_work.tracked));
        struct Pending {
            Handler handler;
            std::optional<Work> work;
        };
        auto pending = std::make_shared<Pending>(Pending{std::move(handler), std::nullopt});
        pending->work.emplace(boost::asio::prefer(boost::asio::get_associated_executor(pending->handler),
                                                  boost::asio::execution::outstanding_work.tracked));
        start([pending](T value) {
            // Every executor copy this thread makes must be gone before the completion runs: once it
            // has run, the loop may be destroyed, and a strand copy let go afterwards would reach
            // into its freed service. The completion waits (briefly) until this thread says so.
            auto released = std::make_shared<std::atomic<bool>>(false);
            {
                Work work = std::move(*pending->work);
                pending->work.reset();
                auto untracked =
                    boost::asio::prefer(work, boost::asio::execution::outstanding_work.untracked);
                boost::asio::post(untracked, [pending, released, work = std::move(work),
                                              value = std::move(value)]() mutable {
                    released->wait(false);
                    std::move(pending->handler)(std::move(value));
                });
            }
            released->store(true);
            released->notify_one();
        });
    }
};

} // namespace detail

template <class T>
boost::asio::awaitable<T> awaitCallback(std::function<void(Resolver<T>)> start) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
        detail::CallbackInitiation<T>{}, boost::asio::use_awaitable, std::move(start));
}

} // namespace obrisk
