/*
 * Runs a worker thread that compares the suspended time at each period with the reading before it
 * and calls onWake on a large enough jump. The thread and the returned subscription share one
 * Watch, whose mutex guards the stop flag. Ending the subscription sets the flag, wakes the thread
 * and joins it.
 */
#include "App/Model/SystemWake.h"

#include "Runtime/Worker.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <time.h>

namespace obrisk {

namespace systemWakeDetail {

std::chrono::nanoseconds reading(clockid_t clock) noexcept {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct Watch {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    Worker worker;
};

} // namespace systemWakeDetail

std::chrono::nanoseconds suspendedTime() noexcept {
    using namespace systemWakeDetail;
    return reading(CLOCK_BOOTTIME) - reading(CLOCK_MONOTONIC);
}

Subscription watchSystemWake(std::function<void()> onWake, std::chrono::milliseconds period,
                             std::chrono::milliseconds threshold) {
    auto watch = std::make_shared<systemWakeDetail::Watch>();
    watch->worker = Worker("wake.watch", [watch, onWake = std::move(onWake), period, threshold] {
        auto last = suspendedTime();
        std::unique_lock lock(watch->mutex);
        // A timeout returns false and runs a check; a stop returns true and ends the loop without
        // waiting out the period.
        while (!watch->wake.wait_for(lock, period, [&] { return watch->stopped; })) {
            auto now = suspendedTime();
            if (now - last > threshold) {
                // Unlocked during the callback, so a slow onWake does not block the subscription's
                // end from setting the flag.
                lock.unlock();
                onWake();
                lock.lock();
            }
            // Moves on at each check, so one sleep is reported once and short ones do not add up:
            // two of 1 s in separate checks stay below 1500 ms.
            last = now;
        }
    });
    return Subscription([watch] {
        {
            std::lock_guard lock(watch->mutex);
            watch->stopped = true;
        }
        watch->wake.notify_all();
        if (watch->worker.joinable()) {
            watch->worker.join();
        }
    });
}

} // namespace obrisk
