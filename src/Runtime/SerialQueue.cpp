#include "Runtime/SerialQueue.h"

#include "Runtime/Clock.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>

#include <pthread.h>

namespace obrisk {

// Shared by the queue's owner and its thread: the thread keeps it alive for as long as it runs,
// so the owner may go at any moment, from any thread, its own included.
struct SerialQueue::State {
    std::string name;
    Clock* clock = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool busy = false; // a job runs, on the thread or in a caller's turn
    bool ending = false; // the owner has gone: run what is queued, then stop
    bool abandoned = false; // the owner went inside a job: drop what is queued, then stop
    std::stop_source timers; // cancels the timed jobs not yet due
    std::thread thread;
    std::thread::id threadID;

    static void run(const std::shared_ptr<State>& state) {
        pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] {
                return state->abandoned || (state->ending && state->jobs.empty() && !state->busy) ||
                       (!state->busy && !state->jobs.empty());
            });
            if (state->abandoned || state->jobs.empty()) {
                std::deque<Job> dropped;
                dropped.swap(state->jobs);
                lock.unlock();
                return; // `dropped` goes here, outside the lock
            }
            Job job = std::move(state->jobs.front());
            state->jobs.pop_front();
            state->busy = true;
            lock.unlock();
            job();
            // Its captures may hold the last reference to the queue's owner: they go before the
            // lock is taken again, and nothing of the owner is touched after.
            job = nullptr;
            lock.lock();
            state->busy = false;
        }
    }

    void push(Job job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        changed.notify_all();
    }
};

SerialQueue::SerialQueue(std::string name) : SerialQueue(std::move(name), Clock::live()) { }

SerialQueue::SerialQueue(std::string name, Clock& clock) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->clock = &clock;
    std::lock_guard lock(state_->mutex);
    state_->thread = std::thread([state = state_] { State::run(state); });
    state_->threadID = state_->thread.get_id();
}

SerialQueue::~SerialQueue() {
    state_->timers.request_stop();
    if (isCurrent()) {
        // The thread notices once the job that let go of us returns; it keeps the state alive.
        std::lock_guard lock(state_->mutex);
        state_->abandoned = true;
        state_->thread.detach();
        state_->changed.notify_all();
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->changed.notify_all();
    state_->thread.join(); // after every job already queued has run
}

const std::string& SerialQueue::name() const noexcept {
    return state_->name;
}

Clock& SerialQueue::clock() const noexcept {
    return *state_->clock;
}

void SerialQueue::post(Job job) {
    state_->push(std::move(job));
}

void SerialQueue::after(std::chrono::nanoseconds delay, Job job) {
    std::weak_ptr<State> weak = state_;
    state_->clock->sleepAsync(delay, state_->timers.get_token(), [weak, job = std::move(job)](bool elapsed) mutable {
        if (!elapsed) {
            return;
        }
        if (auto state = weak.lock()) {
            state->push(std::move(job));
        }
    });
}

void SerialQueue::syncVoid(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable ready;
        bool finished = false;
        std::exception_ptr error;
    };
    auto done = std::make_shared<Done>();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ending || state_->abandoned) {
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
    }
    state_->changed.notify_all();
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
    bool work;
    {
        std::lock_guard lock(state_->mutex);
        if (rest) {
            state_->jobs.push_front(std::move(rest));
        }
        state_->busy = false;
        work = !state_->jobs.empty() || state_->ending;
    }
    if (work) {
        state_->changed.notify_all(); // an idle thread is not woken for nothing
    }
}

bool SerialQueue::isCurrent() const noexcept {
    return std::this_thread::get_id() == state_->threadID;
}

} // namespace obrisk
