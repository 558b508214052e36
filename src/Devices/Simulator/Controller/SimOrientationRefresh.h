#pragma once

// The background re-reads of a simulator's interface orientation, one at a time and no more often
// than asked: a request while one runs is dropped, one too soon after the last start is declined,
// and none starts once the refresher is closed.
//
//   auto refresh = SimOrientationRefresh::make(executor);
//   refresh->start(clock.now(), 1s, [](CallContext context) -> boost::asio::awaitable<void> { ... });
//   auto running = refresh->close();   // cancels the running re-read; nothing starts afterwards
//   if (running) co_await running->ended.value();
//
// Thread-safe; the lock covers only the decision. The re-read runs on the executor and holds the
// refresher only weakly. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace obrisk {

class SimOrientationRefresh : public std::enable_shared_from_this<SimOrientationRefresh> {
public:
    // A re-read; its failures are dropped. Cancelled through the context when the refresher closes.
    using Work = std::function<boost::asio::awaitable<void>(CallContext)>;
    // The running re-read: stopping it cancels its work; `ended` settles when it is over.
    struct Task {
        std::stop_source stop;
        OneShot<> ended;
    };

    static std::shared_ptr<SimOrientationRefresh> make(Executor executor);

    // Starts `work` unless closed, one runs, or `at` is not strictly more than `every` after the last
    // start; the task it started, or nothing.
    std::shared_ptr<Task> start(Clock::TimePoint at, Clock::Duration every, Work work);
    // For good: nothing starts afterwards and the running re-read is cancelled; that re-read.
    std::shared_ptr<Task> close();
    bool isRunning() const;

private:
    explicit SimOrientationRefresh(Executor executor) : executor_(std::move(executor)) { }
    static boost::asio::awaitable<void> body(std::weak_ptr<SimOrientationRefresh> weak,
                                             std::shared_ptr<Task> task, Work work);

    Executor executor_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::optional<Clock::TimePoint> lastStart_;
    std::shared_ptr<Task> task_;
};

} // namespace obrisk
