#include "Runtime/BlockingPool.h"

#include "Runtime/SignalStack.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>

namespace obrisk {

namespace {

// How long an idle thread waits for another job before it leaves.
constexpr auto idleLimit = std::chrono::seconds(30);

thread_local bool onPoolThread = false;

} // namespace

struct BlockingPool::State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<Job, std::string>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;

    static void run(const std::shared_ptr<State>& state) {
        SignalStack::useOnThisThread();
        onPoolThread = true;
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->jobs.empty()) {
                ++state->idle;
                bool came = state->arrived.wait_for(lock, idleLimit, [&] { return !state->jobs.empty(); });
                --state->idle;
                if (!came) {
                    --state->threads;
                    return;
                }
            }
            auto [job, name] = std::move(state->jobs.front());
            state->jobs.pop_front();
            lock.unlock();
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            job();
            // Its captures go before the lock is taken again: they may start more blocking work.
            job = nullptr;
            lock.lock();
        }
    }
};

BlockingPool::BlockingPool() : state_(std::make_shared<State>()) { }

BlockingPool& BlockingPool::shared() {
    // Never destroyed: jobs may still run while the process exits.
    static BlockingPool* pool = new BlockingPool();
    return *pool;
}

void BlockingPool::start(Job job, std::string name) {
    bool grow = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.emplace_back(std::move(job), std::move(name));
        // Every idle thread already has a job waiting for it: one more thread takes this one.
        if (state_->idle < state_->jobs.size()) {
            ++state_->threads;
            grow = true;
        }
    }
    if (grow) {
        try {
            std::thread([state = state_] { State::run(state); }).detach();
        } catch (const std::system_error&) {
            // Out of threads for now: the job waits for the next thread that comes free.
            std::lock_guard lock(state_->mutex);
            --state_->threads;
        }
    } else {
        state_->arrived.notify_one();
    }
}

std::size_t BlockingPool::threadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

bool BlockingPool::isPoolThread() noexcept {
    return onPoolThread;
}

} // namespace obrisk
