#pragma once

// A task of the model: a coroutine on the main executor that others can cancel and wait for.
//
//   MainTask task = MainTask::start(main.executor(), [this](std::stop_token stop) { return connect(target,
//   stop); },
//                                   "connect");
//   task.cancel();                 // the coroutine sees its stop token requested
//   co_await task.finished();      // returns once the coroutine ended, however it ended
//
// The coroutine never starts inline: start() returns before the first step runs, so the caller
// can file the handle first; a task cancelled before that step never runs its body. A failure other than
// cancellation is logged; the task still ends. Copies share one task. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "Runtime/Executors.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace obrisk {

class MainTask {
public:
    using Body = std::function<boost::asio::awaitable<void>(std::stop_token stop)>;

    MainTask() = default;

    static MainTask start(const Executor& executor, const Body& body, std::string what);

    explicit operator bool() const noexcept { return static_cast<bool>(state_); }
    void cancel() const;
    bool isCancelled() const;
    bool isFinished() const;
    // Waits for the end; an empty handle counts as ended.
    boost::asio::awaitable<void> finished() const;
    // Settled at the end (for DeviceWork::finished and other latches).
    OneShot<> done() const;
    // True when `stop` is this task's own stop token (a body finding its own entry in a map).
    bool owns(const std::stop_token& stop) const { return state_ && state_->stop.get_token() == stop; }

    friend bool operator==(const MainTask& a, const MainTask& b) noexcept { return a.state_ == b.state_; }

private:
    struct State {
        std::stop_source stop;
        OneShot<> done;
    };
    static boost::asio::awaitable<void> run(boost::asio::awaitable<void> body, std::shared_ptr<State> state,
                                            std::string what);

    std::shared_ptr<State> state_;
};

} // namespace obrisk
