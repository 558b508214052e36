#include "Runtime/Executors.h"

#include "Runtime/Await.h"
#include "Runtime/BlockingCheck.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace obrisk {

namespace asio = boost::asio;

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
                BlockingCheck::Forbidden here("the executor pool");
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
