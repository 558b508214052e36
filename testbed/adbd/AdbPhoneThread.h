#pragma once

// The thread the device's phone lives on. Work handed to it from the device's other threads runs
// there in order, and the phone's timers, drawing and the shared-memory screen it publishes are
// driven from its loop. The phone times work by when it was handed over, not by when the thread got
// to it, so input that must keep its own timing (a tap's up 30 ms after its down) is handed over
// without waiting for what came before.

#include "phone/Phone.h"
#include "phone/RefreshGrid.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace obrisk {
class TestbedScreenWriter;
}

namespace obrisk::testbed {

class AdbPhoneThread {
public:
    // Each frame stands the thread still `drawSeconds` after drawing it (a slow machine, for tests).
    explicit AdbPhoneThread(double drawSeconds);
    ~AdbPhoneThread();

    // Makes the phone and its screen, on the thread that will serve them. The phone's time is given
    // by this thread (`config.now` is replaced).
    void start(PhoneConfig config, const std::string& screenName);
    Phone& phone() { return *phone_; }

    // Hands `work` to the phone's thread; its result comes through the future (a broken promise
    // once the thread has ended).
    template <class Work>
    auto toPhone(Work work) -> std::future<decltype(work(std::declval<Phone&>()))>;
    // Runs `work` on the phone's thread and waits for its result.
    template <class Work>
    auto onPhone(Work work) -> decltype(work(std::declval<Phone&>())) {
        return toPhone(std::move(work)).get();
    }

    // Serves the phone on this thread until stop(); then work handed over is refused, and work
    // still queued is dropped.
    void serve();
    // Asks serve() to end; from any thread, and nothing of this object is touched after it.
    void stop();
    // Takes the shared-memory screen away, once served.
    void unlinkScreen();

    // The screen as shown: a PNG, or raw RGBA with a 16-byte header, turned with the device.
    std::string screenshot(bool png);

private:
    std::chrono::duration<double> drawSeconds_;
    std::unique_ptr<Phone> phone_;
    // While work handed over runs: when it reached the phone's thread; while the phone's timers run:
    // when the loop took its work (work handed over later reached it later). The phone times presses
    // by it, so a frame drawn between a touch's down and up (the framework's touches, `input tap`,
    // two presses of the home key) never changes what they were.
    std::optional<Phone::Clock::time_point> phoneTime_;
    std::unique_ptr<TestbedScreenWriter> screen_;
    std::vector<std::uint8_t> pixels_;
    // When frames are drawn, and the refresh the waiting change is drawn at.
    RefreshGrid refreshes_{std::chrono::steady_clock::time_point{}, std::chrono::milliseconds(16)};
    std::optional<std::chrono::steady_clock::time_point> refreshDue_;
    std::mutex tasksMutex_;
    std::condition_variable tasksChanged_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
};

template <class Work>
auto AdbPhoneThread::toPhone(Work work) -> std::future<decltype(work(std::declval<Phone&>()))> {
    using Result = decltype(work(std::declval<Phone&>()));
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    {
        std::lock_guard lock(tasksMutex_);
        if (stopping_) {
            return future; // the phone's thread has ended: the waiter gets a broken promise
        }
        tasks_.push_back([this, promise, work = std::move(work), arrived = Phone::Clock::now()]() mutable {
            phoneTime_ = arrived;
            try {
                if constexpr (std::is_void_v<Result>) {
                    work(*phone_);
                    promise->set_value();
                } else {
                    promise->set_value(work(*phone_));
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
            phoneTime_.reset();
        });
    }
    tasksChanged_.notify_all();
    return future;
}

} // namespace obrisk::testbed
