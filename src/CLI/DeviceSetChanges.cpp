#include "CLI/DeviceSetChanges.h"

#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Worker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace obrisk {

struct DeviceSetChanges::State {
    explicit State(Clock& c) : clock(c) { }
    ~State() {
        if (stopFD) {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(stopFD.get(), &one, sizeof one);
        }
        if (reader.joinable()) {
            reader.join();
        }
    }

    // Runs on the reader thread until the watcher goes: every batch of events raises the flag.
    void read() {
        std::array<char, 4096> buffer{};
        std::array<pollfd, 2> waits{pollfd{watchFD.get(), POLLIN, 0}, pollfd{stopFD.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (waits[1].revents != 0) {
                return;
            }
            ssize_t got = ::read(watchFD.get(), buffer.data(), buffer.size());
            if (got <= 0) {
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                return;
            }
            {
                std::lock_guard lock(mutex);
                changed = true;
            }
            signal.notify_all();
        }
    }

    Clock& clock;
    OwnedDescriptor watchFD;
    OwnedDescriptor stopFD;
    Worker reader;
    std::mutex mutex;
    std::condition_variable signal;
    bool changed = false;
    std::optional<Clock::TimePoint> settleUntil;
};

std::unique_ptr<DeviceSetChanges> DeviceSetChanges::open(const std::string& path, Clock& clock) {
    auto state = std::make_shared<State>(clock);
    state->watchFD.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    state->stopFD.reset(::eventfd(0, EFD_CLOEXEC));
    if (!state->watchFD || !state->stopFD) {
        return nullptr;
    }
    constexpr std::uint32_t events =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(state->watchFD.get(), path.c_str(), events) < 0) {
        return nullptr;
    }
    State* raw = state.get();
    state->reader = Worker("devset.read", [raw] { raw->read(); });
    return std::unique_ptr<DeviceSetChanges>(new DeviceSetChanges(std::move(state)));
}

DeviceSetChanges::DeviceSetChanges(std::shared_ptr<State> state) : state_(std::move(state)) { }

DeviceSetChanges::~DeviceSetChanges() = default;

bool DeviceSetChanges::wait(Clock::Duration longest) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    const bool settling = state.settleUntil && state.clock.now() < *state.settleUntil;
    const Clock::Duration limit = settling ? settleWait : longest;
    // The clock's sleep ends the wait when no change comes first.
    auto timedOut = std::make_shared<bool>(false);
    std::stop_source sleep;
    lock.unlock();
    state.clock.sleepAsync(limit, sleep.get_token(), [shared = state_, timedOut](bool elapsed) {
        if (!elapsed) {
            return;
        }
        {
            std::lock_guard inner(shared->mutex);
            *timedOut = true;
        }
        shared->signal.notify_all();
    });
    lock.lock();
    state.signal.wait(lock, [&] { return state.changed || *timedOut; });
    const bool changed = state.changed;
    state.changed = false;
    lock.unlock();
    sleep.request_stop();
    lock.lock();
    if (changed && !settling) {
        state.settleUntil = state.clock.now() + settleWindow;
    }
    return changed;
}

void DeviceSetChanges::clearSettle() {
    std::lock_guard lock(state_->mutex);
    state_->settleUntil.reset();
}

std::optional<Clock::TimePoint> DeviceSetChanges::settleUntil() const {
    std::lock_guard lock(state_->mutex);
    return state_->settleUntil;
}

} // namespace obrisk
