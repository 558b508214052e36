#include "Runtime/BlockingPool.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Executors.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/SignalStack.h"
#include "Runtime/Worker.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// The size of the alternate stack on the thread that calls `report`, handed over once.
struct StackSize {
    std::shared_ptr<std::promise<std::size_t>> promise = std::make_shared<std::promise<std::size_t>>();
    std::future<std::size_t> future = promise->get_future();

    std::function<void()> report() const {
        return [promise = promise] { promise->set_value(SignalStack::currentSize()); };
    }
    std::size_t get() {
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.valid() ? future.get() : 0;
    }
};

// A crash on any thread the Runtime started gets its report: each has a stack for the crash
// handler, large enough for it, whatever stack (if any) the thread came with.
TEST(SignalStack, EveryKindOfRuntimeThreadHasOneForTheCrashHandler) {
    {
        SCOPED_TRACE("the executor pool");
        ExecutorPool pool(1);
        StackSize size;
        boost::asio::post(pool.executor(), size.report());
        EXPECT_GE(size.get(), SignalStack::size);
    }
    {
        SCOPED_TRACE("a blocking pool job");
        StackSize size;
        BlockingPool::shared().start(size.report(), "test.signal-stack");
        EXPECT_GE(size.get(), SignalStack::size);
    }
    {
        SCOPED_TRACE("a worker");
        StackSize size;
        Worker worker("test.signal-stack", size.report());
        EXPECT_GE(size.get(), SignalStack::size);
    }
    {
        SCOPED_TRACE("a child process's output reader");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        OwnedDescriptor writing(ends[1]);
        StackSize size;
        auto reported = std::make_shared<bool>(false);
        ChildProcess::readAll(OwnedDescriptor(ends[0]), [report = size.report(), reported](std::string_view) {
            if (!std::exchange(*reported, true)) {
                report();
            }
        });
        writing.reset();
        EXPECT_GE(size.get(), SignalStack::size);
    }
}

// A thread of someone else's keeps the stack it had until it asks for one, and asking again keeps
// the same one.
TEST(SignalStack, AThreadTakesOneWhenItAsksAndKeepsIt) {
    std::size_t before = 0;
    std::size_t after = 0;
    void* first = nullptr;
    void* second = nullptr;
    std::thread([&] {
        before = SignalStack::currentSize();
        SignalStack::useOnThisThread();
        stack_t stack{};
        ::sigaltstack(nullptr, &stack);
        first = stack.ss_sp;
        after = stack.ss_size;
        SignalStack::useOnThisThread();
        ::sigaltstack(nullptr, &stack);
        second = stack.ss_sp;
    }).join();
    EXPECT_LT(before, SignalStack::size) << "a plain thread has none, or the sanitizer's smaller one";
    EXPECT_EQ(after, SignalStack::size);
    EXPECT_EQ(first, second);
}

} // namespace
} // namespace obrisk
