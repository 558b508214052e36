#include "Devices/Simulator/Controller/SimOrientationRefresh.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace obrisk {

std::shared_ptr<SimOrientationRefresh> SimOrientationRefresh::make(Executor executor) {
    return std::shared_ptr<SimOrientationRefresh>(new SimOrientationRefresh(std::move(executor)));
}

std::shared_ptr<SimOrientationRefresh::Task> SimOrientationRefresh::start(Clock::TimePoint at,
                                                                          Clock::Duration every, Work work) {
    std::shared_ptr<Task> task;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || task_) {
            return nullptr;
        }
        if (lastStart_ && !(every < at - *lastStart_)) {
            return nullptr;
        }
        lastStart_ = at;
        task = std::make_shared<Task>();
        task_ = task;
    }
    boost::asio::co_spawn(executor_, body(weak_from_this(), task, std::move(work)), boost::asio::detached);
    return task;
}

boost::asio::awaitable<void> SimOrientationRefresh::body(std::weak_ptr<SimOrientationRefresh> weak,
                                                         std::shared_ptr<Task> task, Work work) {
    if (!task->stop.stop_requested()) {
        CallContext context(task->stop.get_token());
        try {
            co_await work(context);
        } catch (...) {
            // A re-read that failed leaves the orientation as it was; the next one may do better.
        }
    }
    if (auto refresh = weak.lock()) {
        std::lock_guard lock(refresh->mutex_);
        if (refresh->task_ == task) {
            refresh->task_.reset();
        }
    }
    task->ended.settle();
}

std::shared_ptr<SimOrientationRefresh::Task> SimOrientationRefresh::close() {
    std::shared_ptr<Task> running;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        running = task_;
    }
    if (running) {
        running->stop.request_stop();
    }
    return running;
}

bool SimOrientationRefresh::isRunning() const {
    std::lock_guard lock(mutex_);
    return task_ != nullptr;
}

} // namespace obrisk
