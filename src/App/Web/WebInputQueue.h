#pragma once

// A page's accepted input waiting for the device: at most 64 commands, and when a slow device lets
// it fill up, the oldest waiting command gives way to the newest, so memory never grows with a
// fast pointer. One consumer takes commands in order.
//
//   WebInputQueue queue;
//   queue.push(command);                                      // any thread
//   while (auto next = co_await queue.take()) { ... }         // nothing once finished
//   queue.finish();                                           // the page closed; waiting commands are
//   dropped
//
// Moderately heavy: pulls Boost.Asio's coroutine support.

#include "DeviceControl/Protocol/ControlGesture.h"
#include "DeviceControl/Protocol/ControlKey.h"
#include "Runtime/Await.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace obrisk {

// One accepted input: a gesture to play, a key to press or text to type.
struct WebInputCommand {
    enum class Kind : std::uint8_t { gesture, press, type };
    Kind kind = Kind::gesture;
    ControlGesture gesture{};
    ControlKey key{};
    std::string text{};
};

class WebInputQueue {
public:
    using T = WebInputCommand;

    static constexpr std::size_t capacity = 64;

    // False once finished.
    bool push(T value) {
        Resolver<std::optional<T>> waiting;
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return false;
            }
            if (waiter_) {
                waiting = std::move(waiter_);
                waiter_ = nullptr;
            } else {
                if (items_.size() == capacity) {
                    items_.pop_front();
                }
                items_.push_back(std::move(value));
                return true;
            }
        }
        waiting(std::optional<T>(std::move(value)));
        return true;
    }

    // The oldest waiting command, once there is one; nothing once finished. One taker at a time.
    boost::asio::awaitable<std::optional<T>> take() {
        {
            std::lock_guard lock(mutex_);
            if (!items_.empty()) {
                T value = std::move(items_.front());
                items_.pop_front();
                co_return std::optional<T>(std::move(value));
            }
            if (finished_) {
                co_return std::nullopt;
            }
        }
        auto wait = [this](Resolver<std::optional<T>> resolve) {
            std::unique_lock lock(mutex_);
            if (!items_.empty() || finished_) {
                std::optional<T> value;
                if (!items_.empty()) {
                    value = std::move(items_.front());
                    items_.pop_front();
                }
                lock.unlock();
                resolve(std::move(value));
                return;
            }
            waiter_ = std::move(resolve);
        };
        co_return co_await awaitCallback<std::optional<T>>(wait);
    }

    // Drops what waits and ends the taker's wait with nothing.
    void finish() {
        Resolver<std::optional<T>> waiting;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            items_.clear();
            waiting = std::move(waiter_);
            waiter_ = nullptr;
        }
        if (waiting) {
            waiting(std::nullopt);
        }
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
    Resolver<std::optional<T>> waiter_;
    bool finished_ = false;
};

} // namespace obrisk
