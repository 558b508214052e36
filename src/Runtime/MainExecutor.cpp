#include "Runtime/MainExecutor.h"

#include "Runtime/BlockingCheck.h"

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#endif
#endif

#include <atomic>
#include <cassert>
#include <optional>

namespace obrisk {

namespace asio = boost::asio;

struct MainExecutor::Adapter {
    // Set as the executor goes: what its end abandons is then destroyed at once, not posted to a
    // loop whose owner is half destroyed.
    std::atomic<bool> closed{false};
    asio::execution_context context;
};

namespace {

constexpr const char* mainExecutorThread = "the main executor";

// An Asio executor whose handlers go through MainExecutor::post, so any main loop (the Qt one
// included) can run coroutines without knowing about Asio.
class PostingExecutor {
public:
    PostingExecutor(MainExecutor* main, MainExecutor::Adapter* adapter) noexcept
        : main_(main), adapter_(adapter) { }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return adapter_->context; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    PostingExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class Function>
    void execute(Function function) const {
        // Handlers may be move-only; std::function wants a copyable target.
        auto shared = std::make_shared<Function>(std::move(function));
        if (adapter_->closed.load()) {
            return; // `function` goes here, unrun
        }
        main_->post([shared] {
            BlockingCheck::Forbidden here(mainExecutorThread);
            std::move (*shared)();
        });
    }

    bool operator==(const PostingExecutor& other) const noexcept { return main_ == other.main_; }
    bool operator!=(const PostingExecutor& other) const noexcept { return main_ != other.main_; }

private:
    MainExecutor* main_;
    MainExecutor::Adapter* adapter_;
};

} // namespace

MainExecutor::MainExecutor() : adapter_(std::make_unique<Adapter>()) { }

MainExecutor::~MainExecutor() {
    // The derived loop has gone already: coroutines still waiting here are destroyed, not posted.
    adapter_->closed.store(true);
}

Executor MainExecutor::executor() {
    return Executor(PostingExecutor(this, adapter_.get()));
}

void MainExecutor::checkMainThread() const {
#ifndef NDEBUG
    if (!isMainThread()) {
        // Where it was touched from is what finds the fault: a sanitised build prints the stack.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
        __sanitizer_print_stack_trace();
#endif
#endif
        assert(false && "main-thread state touched from another thread");
    }
#endif
}

struct LoopMainExecutor::Loop {
    asio::io_context context{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
    std::thread::id owner = std::this_thread::get_id();

    void ready() {
        if (context.stopped()) {
            context.restart();
        }
    }
};

LoopMainExecutor::LoopMainExecutor() : loop_(std::make_unique<Loop>()) { }

LoopMainExecutor::~LoopMainExecutor() {
    loop_->work.reset();
    // Handlers still queued are destroyed with the context, never run off the main thread.
}

void LoopMainExecutor::post(std::function<void()> work) {
    asio::post(loop_->context, std::move(work));
}

bool LoopMainExecutor::isMainThread() const {
    return std::this_thread::get_id() == loop_->owner;
}

Executor LoopMainExecutor::executor() {
    return loop_->context.get_executor();
}

std::size_t LoopMainExecutor::poll() {
    BlockingCheck::Forbidden here(mainExecutorThread);
    loop_->ready();
    return loop_->context.poll();
}

std::size_t LoopMainExecutor::runOne() {
    BlockingCheck::Forbidden here(mainExecutorThread);
    loop_->ready();
    return loop_->context.run_one();
}

bool LoopMainExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    BlockingCheck::Forbidden here(mainExecutorThread);
    loop_->ready();
    while (!done()) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return false;
        }
        loop_->context.run_one_for(left);
        if (loop_->context.stopped()) {
            loop_->ready();
        }
    }
    return true;
}

void LoopMainExecutor::run() {
    BlockingCheck::Forbidden here(mainExecutorThread);
    loop_->ready();
    loop_->context.run();
}

void LoopMainExecutor::stop() {
    loop_->context.stop();
}

} // namespace obrisk
