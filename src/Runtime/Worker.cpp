#include "Runtime/Worker.h"

#include "Runtime/BlockingPool.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace obrisk {

struct Worker::State {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread::id thread;
};

Worker::Worker(std::string name, std::function<void()> loop)
    : Worker(std::move(name), [loop = std::move(loop)](const std::stop_token&) { loop(); }) { }

Worker::Worker(std::string name, std::function<void(std::stop_token)> loop)
    : state_(std::make_shared<State>()) {
    BlockingPool::shared().start(
        [state = state_, loop = std::move(loop)]() mutable {
            {
                std::lock_guard lock(state->mutex);
                state->thread = std::this_thread::get_id();
            }
            loop(state->stop.get_token());
            // What the loop holds goes before a joiner goes on: it may be the last owner of objects
            // whose executor the joiner is about to end.
            loop = nullptr;
            {
                std::lock_guard lock(state->mutex);
                state->done = true;
                state->thread = {};
            }
            state->ended.notify_all();
        },
        std::move(name));
}

Worker::~Worker() {
    if (state_) {
        state_->stop.request_stop();
        join();
    }
}

Worker& Worker::operator=(Worker&& other) noexcept {
    if (this != &other) {
        if (state_) {
            state_->stop.request_stop();
            join();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

void Worker::join() {
    if (!state_) {
        return;
    }
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (state->thread == std::this_thread::get_id()) {
        return; // released from inside its own loop: it ends on its own
    }
    state->ended.wait(lock, [&] { return state->done; });
}

void Worker::requestStop() {
    if (state_) {
        state_->stop.request_stop();
    }
}

bool Worker::isCurrent() const noexcept {
    if (!state_) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return state_->thread == std::this_thread::get_id();
}

} // namespace obrisk
