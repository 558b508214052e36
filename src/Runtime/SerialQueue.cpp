#include "Runtime/SerialQueue.h"

#include "Runtime/BlockingCheck.h"
#include "Runtime/BlockingPool.h"
#include "Runtime/Clock.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>

namespace obrisk {

// Shared by the queue's owner and the pool job that runs its jobs: that job keeps it alive for as
// long as it runs, so the owner may go at any moment, from any thread, its own included. The queue
// holds a thread of the blocking pool only while it has jobs to run.
struct SerialQueue::State {
    std::string name;
    Clock* clock = nullptr;
    std::mutex mutex;
    std::condition_variable drained;
    std::deque<Job> jobs;
    bool busy = false; // a job runs, on the pool or in a caller's turn
    bool scheduled = false; // a pool job runs (or is about to run) the queue
    bool abandoned = false; // the owner went inside a job: drop what is queued, then stop
    std::atomic<std::thread::id> current{}; // the thread running a job, while it does
    std::stop_source timers; // cancels the timed jobs not yet due

    // Starts a pool job for the queue unless one runs or a caller holds the turn. Under the lock.
    bool needsRunner() {
        if (scheduled || busy || jobs.empty()) {
            return false;
        }
        scheduled = true;
        return true;
    }

    static void schedule(const std::shared_ptr<State>& state) {
        BlockingPool::shared().start([state] { run(state); }, state->name);
    }

    static void run(const std::shared_ptr<State>& state) {
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->abandoned || state->busy || state->jobs.empty()) {
                std::deque<Job> dropped;
                if (state->abandoned) {
                    dropped.swap(state->jobs);
                }
                state->scheduled = false;
                state->drained.notify_all();
                lock.unlock();
                return; // `dropped` goes here, outside the lock
            }
            Job job = std::move(state->jobs.front());
            state->jobs.pop_front();
            state->busy = true;
            state->current = std::this_thread::get_id();
            lock.unlock();
            job();
            // Its captures may hold the last reference to the queue's owner: they go before the
            // lock is taken again, and nothing of the owner is touched after.
            job = nullptr;
            lock.lock();
            state->current = std::thread::id();
            state->busy = false;
        }
    }

    void push(const std::shared_ptr<State>& self, Job job, bool front = false) {
        bool start;
        {
            std::lock_guard lock(mutex);
            if (front) {
                jobs.push_front(std::move(job));
            } else {
                jobs.push_back(std::move(job));
            }
            start = needsRunner();
        }
        if (start) {
            schedule(self);
        }
    }
};

SerialQueue::SerialQueue(std::string name) : SerialQueue(std::move(name), Clock::live()) { }

SerialQueue::SerialQueue(std::string name, Clock& clock) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->clock = &clock;
}

SerialQueue::~SerialQueue() {
    state_->timers.request_stop();
    std::unique_lock lock(state_->mutex);
    if (state_->current.load() == std::this_thread::get_id()) {
        // The runner notices once the job that let go of us returns; it keeps the state alive.
        state_->abandoned = true;
        return;
    }
    // Every job already queued runs first, and a caller's turn ends first.
    state_->drained.wait(lock, [&] { return !state_->scheduled && !state_->busy && state_->jobs.empty(); });
}

const std::string& SerialQueue::name() const noexcept {
    return state_->name;
}

Clock& SerialQueue::clock() const noexcept {
    return *state_->clock;
}

void SerialQueue::post(Job job) {
    state_->push(state_, std::move(job));
}

void SerialQueue::after(std::chrono::nanoseconds delay, Job job) {
    std::weak_ptr<State> weak = state_;
    state_->clock->sleepAsync(delay, state_->timers.get_token(),
                              [weak, job = std::move(job)](bool elapsed) mutable {
                                  if (!elapsed) {
                                      return;
                                  }
                                  if (auto state = weak.lock()) {
                                      state->push(state, std::move(job));
                                  }
                              });
}

void SerialQueue::syncVoid(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    BlockingCheck::check("SerialQueue::sync");
    struct Done {
        std::mutex mutex;
        std::condition_variable ready;
        bool finished = false;
        std::exception_ptr error;
    };
    auto done = std::make_shared<Done>();
    bool start;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->abandoned) {
            throw std::logic_error("The queue " + state_->name + " has closed.");
        }
        state_->jobs.push_back([&work, done] {
            try {
                work();
            } catch (...) {
                done->error = std::current_exception();
            }
            {
                std::lock_guard lock(done->mutex);
                done->finished = true;
            }
            done->ready.notify_all();
        });
        start = state_->needsRunner();
    }
    if (start) {
        State::schedule(state_);
    }
    std::unique_lock lock(done->mutex);
    done->ready.wait(lock, [&] { return done->finished; });
    if (done->error) {
        std::rethrow_exception(done->error);
    }
}

bool SerialQueue::enterIfIdle() {
    std::lock_guard lock(state_->mutex);
    if (state_->busy || !state_->jobs.empty()) {
        return false;
    }
    state_->busy = true;
    return true;
}

void SerialQueue::leave(Job rest) {
    bool start;
    {
        std::lock_guard lock(state_->mutex);
        if (rest) {
            state_->jobs.push_front(std::move(rest));
        }
        state_->busy = false;
        start = state_->needsRunner();
        state_->drained.notify_all();
    }
    if (start) {
        State::schedule(state_);
    }
}

bool SerialQueue::isCurrent() const noexcept {
    return std::this_thread::get_id() == state_->current.load();
}

} // namespace obrisk
