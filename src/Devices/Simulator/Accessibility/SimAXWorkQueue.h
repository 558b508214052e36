#pragma once

// A serial queue on a thread of its own, for work that blocks (pipe waits, semaphore waits):
// jobs run one after another in the order they were posted.
//
//   SimAXWorkQueue queue;
//   queue.post([] { blockingRead(); });

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace obrisk {

// Runs jobs one after another on a thread of its own, in the order they were posted; the jobs may
// block. The thread leaves once its owner is gone and the jobs already posted have run; an owner
// that lets go from inside a job does not wait for itself.
class SimAXWorkQueue {
public:
    SimAXWorkQueue() : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_] { run(*state); });
    }
    ~SimAXWorkQueue() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->changed.notify_all();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    SimAXWorkQueue(const SimAXWorkQueue&) = delete;
    SimAXWorkQueue& operator=(const SimAXWorkQueue&) = delete;

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(state_->mutex);
            state_->jobs.push_back(std::move(job));
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };

    static void run(State& state) {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(state.mutex);
                state.changed.wait(lock, [&] { return state.stopping || !state.jobs.empty(); });
                if (state.jobs.empty()) {
                    return;
                }
                job = std::move(state.jobs.front());
                state.jobs.pop_front();
            }
            job();
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace obrisk
