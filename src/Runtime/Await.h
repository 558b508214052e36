#pragma once

// Bridges callback-style completions into coroutines.
//
//   int n = co_await awaitCallback<int>([&](auto resolve) { startSomething(std::move(resolve)); });
//
// `resolve` may be called from any thread, exactly once; the coroutine resumes on its own executor
// (so an actor's coroutine stays on its strand). If `resolve` is dropped uncalled, the coroutine
// never resumes and is destroyed with its executor.
//
// A waiting coroutine belongs to its executor: when the executor's context ends (a pool stopped, a
// loop destroyed), the coroutine is destroyed there, and a `resolve` that comes afterwards (a timer
// of the live clock, a blocking job finishing late) lands nowhere instead of posting to a freed
// executor. Where what is handed over must reach someone (a lock passed to the next in line), the
// claiming form says whether it did:
//
//   co_await awaitClaimingCallback<Turn>([&](ClaimingResolver<Turn> resolve) { queue(std::move(resolve)); });
//   if (!resolve(Turn{})) { /* that waiter is gone: hand it to the next */ }
//
// Moderately heavy: pulls Boost.Asio's coroutine support.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

template <class T>
using Resolver = std::function<void(T)>;
// The same, answering whether the value was handed to the waiting coroutine's executor: false once
// that executor's context has ended, and the value landed nowhere.
template <class T>
using ClaimingResolver = std::function<bool(T)>;

// The completions still outstanding on one execution context. The context's end abandons them
// all; a completion claims its turn before it posts, so each is either posted or abandoned, never
// both. Shared by the context's service and every resolver, so it outlives the context.
class PendingCompletions {
public:
    // Files an abandon action; 0 when the context has already ended (the caller abandons at once).
    std::uint64_t add(std::function<void()> abandon);
    // True when `key` is still filed: the caller may post its completion, and must call posted()
    // once it has. False once the context's end abandoned it.
    bool claim(std::uint64_t key);
    void posted();
    // Drops `key` without a completion (its resolver went uncalled).
    void forget(std::uint64_t key);
    // Abandons everything filed and refuses what comes later; waits for claims being posted.
    void abandonAll();

    // The set of `context`, made on first use.
    static std::shared_ptr<PendingCompletions> of(boost::asio::execution_context& context);

    // Abandons now what waits on `context` (a pool whose threads have all stopped).
    static void abandonAllOf(boost::asio::execution_context& context);

private:
    struct State;
    std::shared_ptr<State> state_ = makeState();
    static std::shared_ptr<State> makeState();
};

namespace detail {

template <class T>
struct CallbackInitiation {
    // `Start` takes a Resolver<T> or a ClaimingResolver<T>: the resolver made here answers whether it
    // handed its value on, which a plain Resolver drops.
    template <class Handler, class Start>
    void operator()(Handler handler, Start start) const {
        // Tracked work keeps the executor's loop alive while the callback is outstanding. It travels
        // with the posted completion, so that it is let go on the loop's own thread: the thread that
        // resolves may still be unwinding when the loop, its work done, is destroyed.
        using Work = decltype(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                  boost::asio::execution::outstanding_work.tracked));
        struct Pending {
            std::optional<Handler> handler;
            std::optional<Work> work;
            std::shared_ptr<PendingCompletions> pendings;
            std::uint64_t key = 0;
            ~Pending() {
                if (key != 0) {
                    pendings->forget(key); // resolved, or its resolver dropped uncalled
                }
            }
        };
        auto executor = boost::asio::get_associated_executor(handler);
        auto pending = std::make_shared<Pending>();
        pending->pendings =
            PendingCompletions::of(boost::asio::query(executor, boost::asio::execution::context));
        pending->handler.emplace(std::move(handler));
        pending->work.emplace(
            boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked));
        // Abandoned, the coroutine is destroyed where its context ends, while that context exists.
        std::weak_ptr<Pending> weak = pending;
        pending->key = pending->pendings->add([weak] {
            if (auto abandoned = weak.lock()) {
                abandoned->handler.reset();
                abandoned->work.reset();
            }
        });
        if (pending->key == 0) {
            pending->handler.reset();
            pending->work.reset();
            return;
        }
        start([pending](T value) {
            if (!pending->pendings->claim(pending->key)) {
                return false; // the executor has gone: lands nowhere
            }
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
                    Handler handler = std::move(*pending->handler);
                    pending->handler.reset();
                    std::move(handler)(std::move(value));
                });
            }
            pending->pendings->posted();
            released->store(true);
            released->notify_one();
            return true;
        });
    }
};

} // namespace detail

template <class T>
boost::asio::awaitable<T> awaitCallback(std::function<void(Resolver<T>)> start) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
        detail::CallbackInitiation<T>{}, boost::asio::use_awaitable, std::move(start));
}

template <class T>
boost::asio::awaitable<T> awaitClaimingCallback(std::function<void(ClaimingResolver<T>)> start) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
        detail::CallbackInitiation<T>{}, boost::asio::use_awaitable, std::move(start));
}

} // namespace obrisk
