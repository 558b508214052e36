#include "Runtime/MainTask.h"

#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace obrisk {

MainTask MainTask::start(const Executor& executor, const Body& body, std::string what) {
    MainTask task;
    task.state_ = std::make_shared<State>();
    boost::asio::co_spawn(executor, run(body(task.state_->stop.get_token()), task.state_, std::move(what)),
                          boost::asio::detached);
    return task;
}

boost::asio::awaitable<void> MainTask::run(boost::asio::awaitable<void> body, std::shared_ptr<State> state,
                                           std::string what) {
    // Spawning from the executor's own thread would run the body at once (co_spawn dispatches):
    // a turn of the loop first lets the starter file the handle before the body can end.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    // Cancelled before its first step (its owner went in that turn, as at a quit): the body never
    // runs, since what it would touch may be gone.
    if (!state->stop.stop_requested()) {
        try {
            co_await std::move(body);
        } catch (...) {
            reportDetachedFailure(what, std::current_exception());
        }
    }
    state->done.settle();
}

void MainTask::cancel() const {
    if (state_) {
        state_->stop.request_stop();
    }
}

bool MainTask::isCancelled() const {
    return state_ && state_->stop.stop_requested();
}

bool MainTask::isFinished() const {
    return !state_ || state_->done.isSettled();
}

boost::asio::awaitable<void> MainTask::finished() const {
    if (state_) {
        co_await state_->done.value();
    }
}

OneShot<> MainTask::done() const {
    if (!state_) {
        OneShot<> ended;
        ended.settle();
        return ended;
    }
    return state_->done;
}

} // namespace obrisk
