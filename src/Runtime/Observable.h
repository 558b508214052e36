#pragma once

// A model property that tells its observers when its value really changes.
//
//   Observable<int> count{0};
//   auto subscription = count.observe([](const int& value) { redraw(value); });
//   count.set(1);   // observers run, in the order they subscribed
//   count.set(1);   // same value: nobody is told
//   subscription.reset();   // or let it go out of scope: no more calls
//
// Observers run on the thread that changed the value, after the lock is released; an observer
// may read the property or change it again (each change is reported on its own). Change a given
// property from one executor (the main executor for the app's model) so observers see changes in order.
// Light header: standard library only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace obrisk {

// Ends an observation when reset or destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) { }
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) { }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }
    bool active() const noexcept { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

template <class T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;

    explicit Observable(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) { }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const { return *share(); }

    // The value as it stands, shared rather than copied: a value of thousands of rows can be held
    // by a reader while later changes replace it.
    std::shared_ptr<const T> share() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Stores `value`; returns whether it differed and observers were told.
    bool set(T value) {
        std::vector<std::shared_ptr<Observer>> observers;
        std::shared_ptr<const T> stored;
        std::shared_ptr<const T> replaced;
        {
            std::lock_guard lock(state_->mutex);
            if (*state_->value == value) {
                return false;
            }
            // Observers are handed the stored value itself, however large it is, and the value it
            // replaces is let go outside the lock.
            stored = std::make_shared<const T>(std::move(value));
            replaced = std::exchange(state_->value, stored);
            observers.reserve(state_->observers.size());
            for (auto& [id, observer] : state_->observers) {
                observers.push_back(observer);
            }
        }
        replaced.reset();
        for (auto& observer : observers) {
            (*observer)(*stored);
        }
        return true;
    }

    // Changes a copy of the value and stores it: set() with the value's own rule for "changed".
    template <class Mutate>
    bool update(Mutate&& mutate) {
        T value = get();
        std::forward<Mutate>(mutate)(value);
        return set(std::move(value));
    }

    // Calls `observer` on every later change until the subscription ends.
    [[nodiscard]] Subscription observe(Observer observer) {
        std::lock_guard lock(state_->mutex);
        std::uint64_t id = state_->nextId++;
        state_->observers.emplace(id, std::make_shared<Observer>(std::move(observer)));
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->observers.erase(id);
            }
        });
    }

    std::size_t observerCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->observers.size();
    }

private:
    struct State {
        explicit State(T initial) : value(std::make_shared<const T>(std::move(initial))) { }
        mutable std::mutex mutex;
        std::shared_ptr<const T> value; // never null
        std::map<std::uint64_t, std::shared_ptr<Observer>> observers; // by subscription order
        std::uint64_t nextId = 1;
    };
    std::shared_ptr<State> state_;
};

} // namespace obrisk
