#include "Runtime/Clock.h"

#include "Runtime/Await.h"
#include "Runtime/BlockingCheck.h"
#include "Runtime/Cancellation.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/SignalStack.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <latch>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace obrisk {

namespace {

clockid_t bootClockId() {
    static const clockid_t id = [] {
        timespec probe{};
        return clock_gettime(CLOCK_BOOTTIME, &probe) == 0 ? CLOCK_BOOTTIME : CLOCK_MONOTONIC;
    }();
    return id;
}

using TimePoint = Clock::TimePoint;

// One pending sleep. Exactly one of the timer and the stop callback claims it and calls `done`.
struct Sleeper {
    std::pair<TimePoint, std::uint64_t> key;
    std::atomic<bool> claimed{false};
    Clock::SleepDone done;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
};

// Deadlines ordered by time, then by arrival; the live and the virtual clock share it.
class SleeperQueue {
public:
    explicit SleeperQueue(std::function<void()> frontChanged = {})
        : frontChanged_(std::move(frontChanged)) { }

    ~SleeperQueue() { cancelAll(); }

    void add(TimePoint deadline, std::stop_token stop, Clock::SleepDone done) {
        auto sleeper = std::make_shared<Sleeper>();
        sleeper->done = std::move(done);
        {
            std::lock_guard lock(mutex_);
            sleeper->key = {deadline, nextSequence_++};
        }
        if (stop.stop_possible()) {
            // The callback runs inline when the stop was already requested.
            Sleeper* raw = sleeper.get();
            sleeper->onStop.emplace(stop, std::function<void()>([this, raw] { cancelled(raw); }));
        }
        bool front = false;
        {
            std::lock_guard lock(mutex_);
            // A stop that came first has already settled it; its erase ran (or will run) under this lock.
            if (sleeper->claimed.load()) {
                return;
            }
            auto [position, inserted] = sleepers_.emplace(sleeper->key, sleeper);
            front = position == sleepers_.begin();
            (void)inserted;
        }
        changed_.notify_all();
        if (front && frontChanged_) {
            frontChanged_();
        }
    }

    // Removes and returns the earliest sleeper due by `upTo`, if any.
    std::shared_ptr<Sleeper> popDue(TimePoint upTo) {
        std::lock_guard lock(mutex_);
        auto first = sleepers_.begin();
        if (first == sleepers_.end() || first->first.first > upTo) {
            return nullptr;
        }
        auto sleeper = std::move(first->second);
        sleepers_.erase(first);
        return sleeper;
    }

    static void wake(const std::shared_ptr<Sleeper>& sleeper, bool elapsed) {
        if (sleeper->claimed.exchange(true)) {
            return;
        }
        // Waits for a stop callback running elsewhere; that one lost the claim and returns at once.
        sleeper->onStop.reset();
        sleeper->done(elapsed);
    }

    std::optional<TimePoint> nextDeadline() const {
        std::lock_guard lock(mutex_);
        if (sleepers_.empty()) {
            return std::nullopt;
        }
        return sleepers_.begin()->first.first;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return sleepers_.size();
    }

    void waitForSize(std::size_t count) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sleepers_.size() >= count; });
    }

    // Sleepers still waiting when their clock goes away end as cancelled: none is left hanging.
    void cancelAll() {
        std::map<std::pair<TimePoint, std::uint64_t>, std::shared_ptr<Sleeper>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(sleepers_);
        }
        for (auto& [key, sleeper] : left) {
            wake(sleeper, false);
        }
    }

private:
    void cancelled(Sleeper* raw) {
        if (raw->claimed.exchange(true)) {
            return;
        }
        std::shared_ptr<Sleeper> keep;
        {
            std::lock_guard lock(mutex_);
            auto found = sleepers_.find(raw->key);
            if (found != sleepers_.end()) {
                keep = std::move(found->second);
                sleepers_.erase(found);
            }
        }
        changed_.notify_all();
        raw->done(false);
        // `keep` may be the last owner: the standard lets a stop callback be destroyed from inside
        // its own invocation, and nothing below touches the sleeper.
    }

    std::function<void()> frontChanged_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<TimePoint, std::uint64_t>, std::shared_ptr<Sleeper>> sleepers_;
    std::uint64_t nextSequence_ = 0;
};

} // namespace

BootClock::time_point BootClock::now() noexcept {
    timespec now{};
    clock_gettime(bootClockId(), &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

boost::asio::awaitable<void> Clock::sleep(Duration duration, std::stop_token stop) {
    // Named, not a temporary: GCC 12 destroys a capturing lambda temporary in a co_await
    // expression twice.
    auto start = [this, duration, stop](Resolver<bool> resolve) {
        sleepAsync(duration, stop, std::move(resolve));
    };
    bool elapsed = co_await awaitCallback<bool>(start);
    // A stop that came while the end of the sleep was on its way back counts too: whoever asked for
    // it may be gone by now.
    if (!elapsed || stop.stop_requested()) {
        throw Cancelled();
    }
}

void Clock::sleepFor(Duration duration, const std::stop_token& stop) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<bool> elapsed;
    };
    auto outcome = std::make_shared<Outcome>();
    sleepAsync(duration, stop, [outcome](bool elapsed) {
        {
            std::lock_guard lock(outcome->mutex);
            outcome->elapsed = elapsed;
        }
        outcome->settled.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    outcome->settled.wait(lock, [&] { return outcome->elapsed.has_value(); });
    if (!*outcome->elapsed) {
        throw Cancelled();
    }
}

Clock& Clock::live() {
    // Never destroyed: sleepers and threads may still use it while the process exits.
    static LiveClock* clock = new LiveClock();
    return *clock;
}

// ---- LiveClock: one thread sleeps on a boottime timerfd until the earliest deadline.

struct LiveClock::Timer {
    OwnedDescriptor timerFd{timerfd_create(bootClockId(), TFD_CLOEXEC | TFD_NONBLOCK)};
    OwnedDescriptor wakeFd{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    SleeperQueue queue{[this] { wake(); }};
    std::jthread thread;

    Timer() {
        if (!timerFd || !wakeFd) {
            throw std::system_error(errno, std::generic_category(), "clock timer");
        }
        // The thread has run before the clock is handed out: a process that later runs out of
        // descriptors (a crowd of clients) must not be the moment its first instructions run, since the
        // undefined-behaviour checker needs a descriptor to look at a type it meets for the first time.
        std::latch running{1};
        thread = std::jthread([this, &running](std::stop_token stop) {
            running.count_down();
            run(stop);
        });
        running.wait();
    }

    ~Timer() {
        thread.request_stop();
        wake();
        if (thread.joinable()) {
            thread.join();
        }
        queue.cancelAll();
    }

    void wake() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd.get(), &one, sizeof one);
    }

    void run(const std::stop_token& stop) {
        SignalStack::useOnThisThread();
        while (!stop.stop_requested()) {
            TimePoint now = BootClock::now();
            while (auto sleeper = queue.popDue(now)) {
                SleeperQueue::wake(sleeper, true);
            }
            itimerspec when{};
            if (auto next = queue.nextDeadline()) {
                auto since = std::max(next->time_since_epoch(), std::chrono::nanoseconds(1));
                auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
                when.it_value.tv_sec = seconds.count();
                when.it_value.tv_nsec = (since - seconds).count();
            }
            timerfd_settime(timerFd.get(), TFD_TIMER_ABSTIME, &when, nullptr);
            pollfd fds[2] = {{timerFd.get(), POLLIN, 0}, {wakeFd.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                continue;
            }
            std::uint64_t drained = 0;
            [[maybe_unused]] auto a = ::read(timerFd.get(), &drained, sizeof drained);
            [[maybe_unused]] auto b = ::read(wakeFd.get(), &drained, sizeof drained);
        }
    }
};

LiveClock::LiveClock() : timer_(std::make_unique<Timer>()) { }
LiveClock::~LiveClock() = default;

Clock::TimePoint LiveClock::now() const {
    return BootClock::now();
}

Clock::WallTime LiveClock::wallNow() const {
    return std::chrono::system_clock::now();
}

void LiveClock::sleepAsync(Duration duration, std::stop_token stop, SleepDone done) {
    timer_->queue.add(BootClock::now() + duration, std::move(stop), std::move(done));
}

// ---- VirtualClock

struct VirtualClock::State {
    std::atomic<TimePoint::rep> now;
    // The wall time minus now(), in nanoseconds: the wall time moves with every advance.
    std::atomic<std::int64_t> wallOffset;
    SleeperQueue queue;
    State(TimePoint start, WallTime wallStart)
        : now(start.time_since_epoch().count()),
          wallOffset(
              (std::chrono::duration_cast<Duration>(wallStart.time_since_epoch()) - start.time_since_epoch())
                  .count()) { }
};

VirtualClock::VirtualClock(TimePoint start, WallTime wallStart)
    : state_(std::make_unique<State>(start, wallStart)) { }
VirtualClock::~VirtualClock() = default;

Clock::TimePoint VirtualClock::now() const {
    return TimePoint(Duration(state_->now.load()));
}

Clock::WallTime VirtualClock::wallNow() const {
    Duration since = Duration(state_->now.load()) + Duration(state_->wallOffset.load());
    return WallTime(std::chrono::duration_cast<WallTime::duration>(since));
}

void VirtualClock::setWallTime(WallTime at) {
    Duration wall = std::chrono::duration_cast<Duration>(at.time_since_epoch());
    state_->wallOffset.store((wall - Duration(state_->now.load())).count());
}

void VirtualClock::sleepAsync(Duration duration, std::stop_token stop, SleepDone done) {
    if (duration <= Duration::zero()) {
        done(!stop.stop_requested());
        return;
    }
    state_->queue.add(now() + duration, std::move(stop), std::move(done));
}

void VirtualClock::advance(Duration by) {
    TimePoint target = now() + std::max(by, Duration::zero());
    while (auto sleeper = state_->queue.popDue(target)) {
        auto due = std::max(sleeper->key.first, now());
        state_->now.store(due.time_since_epoch().count());
        SleeperQueue::wake(sleeper, true);
    }
    state_->now.store(std::max(target, now()).time_since_epoch().count());
}

bool VirtualClock::advanceToNext() {
    auto next = nextDeadline();
    if (!next) {
        return false;
    }
    advance(std::max(*next - now(), Duration::zero()));
    return true;
}

std::size_t VirtualClock::sleeperCount() const {
    return state_->queue.size();
}

std::optional<Clock::TimePoint> VirtualClock::nextDeadline() const {
    return state_->queue.nextDeadline();
}

void VirtualClock::waitForSleepers(std::size_t count) const {
    BlockingCheck::check("VirtualClock::waitForSleepers");
    state_->queue.waitForSize(count);
}

} // namespace obrisk
