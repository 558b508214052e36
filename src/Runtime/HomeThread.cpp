#include "Runtime/HomeThread.h"

#include "Runtime/ExecutorsImpl.h"

#include <boost/asio/detail/call_stack.hpp>
#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/detail/thread_info_base.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

namespace obrisk {

namespace asio = boost::asio;

struct HomeThread::Impl {
    asio::io_context context{1};
    // Only the loop's own calls run the context: it never stops for want of work.
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};

    // Asio keeps a few freed coroutine frames and handlers for reuse on a thread that runs one of
    // its contexts, and only there; everything started in place on a home thread would otherwise
    // take each frame from the heap, aligned, and give it back. The home lends its thread such a
    // cache while it is the home. Only its address is asked for: no scheduler is found under it.
    using CacheStack = asio::detail::call_stack<asio::detail::thread_context, asio::detail::thread_info_base>;
    asio::detail::thread_context cacheOwner;
    asio::detail::thread_info_base cache;
    std::optional<CacheStack::context> cacheLent;
};

HomeThread::HomeThread() : impl_(std::make_shared<Impl>()) { }

// Deferred work never run (the loop ended first) is destroyed with the context, as a stopped pool's is.
HomeThread::~HomeThread() = default;

void HomeThread::enter() {
    executors::enterHome(impl_->context);
    impl_->cacheLent.emplace(&impl_->cacheOwner, impl_->cache);
}

void HomeThread::leave() {
    impl_->cacheLent.reset();
    executors::leaveHome(impl_->context);
}

void HomeThread::runDeferred() {
    impl_->context.poll();
}

Executor HomeThread::startingHere(Executor rest) const {
    return executors::startingOn(impl_->context, std::move(rest));
}

Executor HomeThread::startingOnAnyHome(Executor rest) {
    return executors::startingOnAnyHome(std::move(rest));
}

} // namespace obrisk
