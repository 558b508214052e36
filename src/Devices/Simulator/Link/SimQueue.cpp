/*
 * Runs queued work one item at a time on a dedicated thread. Callers and timers append to a deque
 * under a mutex, and the thread takes items from the front and runs them unlocked. The state is
 * shared between the queue object and its thread, so it can outlive the object when an item
 * releases the queue itself. The destructor picks between draining with a join and dropping with a
 * detach.
 */
#include "Devices/Simulator/Link/SimQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace obrisk {

struct SimQueue::State {
    std::string label;
    Clock* clock = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool closing = false;
    // Set when the queue was destroyed from one of its own items: its owner is gone, so what is still
    // queued (which reaches the owner) is dropped instead of run.
    bool abandoned = false;
    // One stop source covers the delayed items of this queue, so the destructor can cancel them
    // together.
    std::stop_source timers;
    std::thread thread;
    std::thread::id threadID;

    void run() {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return closing || !work.empty(); });
                // Closing alone does not end the loop: items still queued run first, and the
                // thread leaves once the deque is empty. Only an abandoned queue leaves with work
                // remaining.
                if (abandoned || work.empty()) {
                    return;
                }
                next = std::move(work.front());
                work.pop_front();
            }
            // Runs without the lock, so an item may queue more work. Nothing catches here, so an
            // exception leaving an async item ends the process.
            next();
        }
    }

    void push(std::function<void()> item) {
        {
            std::lock_guard lock(mutex);
            if (closing) {
                return;
            }
            work.push_back(std::move(item));
        }
        wake.notify_one();
    }
};

SimQueue::SimQueue(std::string label, Clock& clock) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    state_->clock = &clock;
    // The thread keeps the state alive, so a queue released from its own item ends cleanly.
    state_->thread = std::thread([state = state_] { state->run(); });
    state_->threadID = state_->thread.get_id();
}

SimQueue::~SimQueue() {
    // Comes before closing so that waiting timers are cancelled; one that still fires finds the
    // queue closing and its push is ignored.
    state_->timers.request_stop();
    const bool fromItsOwnItem = std::this_thread::get_id() == state_->threadID;
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
        state_->abandoned = fromItsOwnItem;
    }
    state_->wake.notify_one();
    // A thread cannot join itself, so in this case it is detached and finishes on its own share of
    // the state.
    if (fromItsOwnItem) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

const std::string& SimQueue::label() const noexcept {
    return state_->label;
}

Clock& SimQueue::clock() const noexcept {
    return *state_->clock;
}

bool SimQueue::isCurrent() const noexcept {
    return std::this_thread::get_id() == state_->threadID;
}

void SimQueue::async(std::function<void()> work) {
    state_->push(std::move(work));
}

void SimQueue::after(Clock::Duration delay, std::function<void()> work) {
    // A pending timer must not keep the state alive, so it holds a weak reference and does nothing
    // once the state is gone.
    std::weak_ptr<State> weak = state_;
    state_->clock->sleepAsync(delay, state_->timers.get_token(),
                              [weak, work = std::move(work)](bool elapsed) mutable {
                                  if (!elapsed) {
                                      return;
                                  }
                                  if (auto state = weak.lock()) {
                                      state->push(std::move(work));
                                  }
                              });
}

void SimQueue::syncVoid(const std::function<void()>& work) {
    // Queuing here would deadlock, since the thread would wait for an item that only it can run.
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
    // Shared with the item because the waiter may wake and return before the item has reached its
    // notify call.
    auto done = std::make_shared<Done>();
    bool queued = false;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->closing) {
            // The work is captured by reference, which holds because the caller stays blocked
            // until the item has finished.
            state_->work.push_back([&work, done] {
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
            queued = true;
        }
    }
    // Without this the caller would wait forever for an item that was not queued.
    if (!queued) {
        throw std::logic_error("The queue " + state_->label + " has closed.");
    }
    state_->wake.notify_one();
    std::unique_lock lock(done->mutex);
    done->ready.wait(lock, [&] { return done->finished; });
    if (done->error) {
        std::rethrow_exception(done->error);
    }
}

} // namespace obrisk
