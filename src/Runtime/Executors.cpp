#include "Runtime/Executors.h"
#include "Runtime/ExecutorsImpl.h"

#include "Runtime/Await.h"
#include "Runtime/BlockingCheck.h"
#include "Runtime/SignalStack.h"

#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace obrisk {

namespace asio = boost::asio;

namespace {

// The pool context a thread runs, for telling a home thread from any other without touching the
// context itself, which may be gone by the time a late executor asks.
thread_local const asio::io_context* runningContext = nullptr;
// The home context a thread runs (HomeThread), if any: for executors that start work on any home.
thread_local asio::io_context* runningHome = nullptr;

// Runs dispatched work in place on its home thread and on its pool's threads, everything else on
// the pool (see ExecutorPool::startingHere). Small enough for any_io_executor to hold in place.
class HomeFirstExecutor {
public:
    using Context = asio::io_context::executor_type;

    HomeFirstExecutor(Context home, Context rest) noexcept : home_(home), rest_(rest) { }
    // Every home thread is home (startingOnAnyHome); `rest` stands in for the one home.
    static HomeFirstExecutor onAnyHome(Context rest) noexcept {
        HomeFirstExecutor any(rest, rest);
        any.anyHome_ = true;
        return any;
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return rest_.context(); }
    asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
        return never_ ? asio::execution::blocking_t(asio::execution::blocking.never)
                      : asio::execution::blocking_t(asio::execution::blocking.possibly);
    }
    asio::execution::relationship_t query(asio::execution::relationship_t) const noexcept {
        return continuation_ ? asio::execution::relationship_t(asio::execution::relationship.continuation)
                             : asio::execution::relationship_t(asio::execution::relationship.fork);
    }

    HomeFirstExecutor require(asio::execution::blocking_t::never_t) const noexcept {
        return with(true, continuation_);
    }
    HomeFirstExecutor require(asio::execution::blocking_t::possibly_t) const noexcept {
        return with(false, continuation_);
    }
    HomeFirstExecutor require(asio::execution::relationship_t::fork_t) const noexcept {
        return with(never_, false);
    }
    HomeFirstExecutor require(asio::execution::relationship_t::continuation_t) const noexcept {
        return with(never_, true);
    }

    template <class F>
    void execute(F&& f) const {
        bool onHome = anyHome_ ? runningHome != nullptr : runningContext == &home_.context();
        if (!never_ && (onHome || rest_.running_in_this_thread())) {
            std::decay_t<F> work(std::forward<F>(f));
            work();
            return;
        }
        // On any home, what such an executor's strand reschedules there is its own next run: it
        // stays on the home too, so that the strand's answer reaches the home's calls in place.
        if (never_ && onHome && (continuation_ || anyHome_)) {
            Context home = anyHome_ ? runningHome->get_executor() : home_;
            asio::prefer(asio::require(home, asio::execution::blocking.never),
                         asio::execution::relationship.continuation)
                .execute(std::forward<F>(f));
            return;
        }
        auto posted = asio::require(rest_, asio::execution::blocking.never);
        if (continuation_) {
            asio::prefer(posted, asio::execution::relationship.continuation).execute(std::forward<F>(f));
        } else {
            posted.execute(std::forward<F>(f));
        }
    }

    friend bool operator==(const HomeFirstExecutor& a, const HomeFirstExecutor& b) noexcept {
        return a.home_ == b.home_ && a.rest_ == b.rest_ && a.never_ == b.never_ &&
               a.continuation_ == b.continuation_ && a.anyHome_ == b.anyHome_;
    }
    friend bool operator!=(const HomeFirstExecutor& a, const HomeFirstExecutor& b) noexcept {
        return !(a == b);
    }

private:
    HomeFirstExecutor with(bool never, bool continuation) const noexcept {
        HomeFirstExecutor copy = *this;
        copy.never_ = never;
        copy.continuation_ = continuation;
        return copy;
    }

    Context home_;
    Context rest_;
    bool never_ = false;
    bool continuation_ = false;
    bool anyHome_ = false;
};

} // namespace

namespace executors {

Executor startingOn(asio::io_context& home, Executor rest) {
    const auto* pool = rest.target<asio::io_context::executor_type>();
    if (!pool) {
        return rest;
    }
    return HomeFirstExecutor(home.get_executor(), *pool);
}

Executor startingOnAnyHome(Executor rest) {
    const auto* pool = rest.target<asio::io_context::executor_type>();
    if (!pool) {
        return rest;
    }
    return HomeFirstExecutor::onAnyHome(*pool);
}

void enterHome(asio::io_context& context) {
    enterContext(context);
    runningHome = &context;
}

void leaveHome(const asio::io_context& context) {
    if (runningHome == &context) {
        runningHome = nullptr;
    }
    leaveContext(context);
}

void enterContext(const asio::io_context& context) {
    runningContext = &context;
}

void leaveContext(const asio::io_context& context) {
    if (runningContext == &context) {
        runningContext = nullptr;
    }
}

} // namespace executors

// Each thread holds the pool's state while it runs: a pool stopped or destroyed from one of its
// own handlers lets that thread go, and the thread ends the state when it leaves.
struct ExecutorPool::Impl {
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::mutex stopMutex;

    explicit Impl(std::size_t count) : context(static_cast<int>(std::max<std::size_t>(count, 1))) {
        work.emplace(context.get_executor());
    }

    static void start(const std::shared_ptr<Impl>& impl, std::size_t count) {
        for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
            impl->threads.emplace_back([impl] {
                SignalStack::useOnThisThread();
                BlockingCheck::Forbidden here("the executor pool");
                executors::enterContext(impl->context);
                impl->context.run();
            });
        }
    }
};

ExecutorPool::ExecutorPool(std::size_t threads) : impl_(std::make_shared<Impl>(threads)) {
    Impl::start(impl_, threads);
}

ExecutorPool::~ExecutorPool() {
    stop();
}

Executor ExecutorPool::executor() const {
    return impl_->context.get_executor();
}

std::size_t ExecutorPool::threadCount() const noexcept {
    return impl_->threads.size();
}

bool ExecutorPool::isPoolThread() const noexcept {
    return impl_->context.get_executor().running_in_this_thread();
}

Executor ExecutorPool::startingHere(Executor rest) const {
    return executors::startingOn(impl_->context, std::move(rest));
}

void ExecutorPool::stop() {
    std::lock_guard lock(impl_->stopMutex);
    impl_->work.reset();
    impl_->context.stop();
    bool allJoined = true;
    for (auto& thread : impl_->threads) {
        if (!thread.joinable()) {
            continue;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            allJoined = false;
        } else {
            thread.join();
        }
    }
    if (allJoined) {
        // No handler runs any more: the coroutines still waiting on callbacks (a sleep on the live
        // clock, a blocking job) end here, and what those callbacks report later lands nowhere.
        PendingCompletions::abandonAllOf(impl_->context);
    }
}

} // namespace obrisk
