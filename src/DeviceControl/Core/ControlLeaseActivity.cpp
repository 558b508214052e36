#include "DeviceControl/Core/ControlLeaseActivity.h"

#include "Runtime/Await.h"

#include <mutex>

namespace obrisk {

struct ControlLeaseActivityStream::State {
    std::mutex lock;
    std::optional<ControlLeaseActivityList> latest;
    bool finished = false;
    Resolver<std::optional<ControlLeaseActivityList>> waiter;
};

ControlLeaseActivityStream::ControlLeaseActivityStream() : state_(std::make_shared<State>()) { }

void ControlLeaseActivityStream::send(ControlLeaseActivityList list) const {
    Resolver<std::optional<ControlLeaseActivityList>> waiter;
    {
        std::lock_guard guard(state_->lock);
        if (state_->finished) {
            return;
        }
        if (state_->waiter) {
            waiter = std::exchange(state_->waiter, nullptr);
        } else {
            state_->latest = std::move(list);
        }
    }
    if (waiter) {
        waiter(std::move(list));
    }
}

void ControlLeaseActivityStream::finish() const {
    Resolver<std::optional<ControlLeaseActivityList>> waiter;
    {
        std::lock_guard guard(state_->lock);
        state_->finished = true;
        waiter = std::exchange(state_->waiter, nullptr);
    }
    if (waiter) {
        waiter(std::nullopt);
    }
}

boost::asio::awaitable<std::optional<ControlLeaseActivityList>> ControlLeaseActivityStream::next() const {
    return awaitCallback<std::optional<ControlLeaseActivityList>>(
        [state = state_](Resolver<std::optional<ControlLeaseActivityList>> resolve) {
            std::optional<ControlLeaseActivityList> ready;
            bool answer = false;
            {
                std::lock_guard guard(state->lock);
                if (state->latest) {
                    ready = std::exchange(state->latest, std::nullopt);
                    answer = true;
                } else if (state->finished) {
                    answer = true;
                } else {
                    state->waiter = std::move(resolve);
                }
            }
            if (answer) {
                resolve(std::move(ready));
            }
        });
}

std::optional<ControlLeaseActivityList> ControlLeaseActivityStream::tryNext() const {
    std::lock_guard guard(state_->lock);
    return std::exchange(state_->latest, std::nullopt);
}

bool ControlLeaseActivityStream::isFinished() const {
    std::lock_guard guard(state_->lock);
    return state_->finished;
}

} // namespace obrisk
