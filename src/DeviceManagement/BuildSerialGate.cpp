#include "DeviceManagement/BuildSerialGate.h"

#include "Runtime/Await.h"
#include "Runtime/Cancellation.h"

#include <array>
#include <exception>
#include <functional>
#include <utility>

namespace obrisk {

namespace {

constexpr std::array<std::string_view, 3> projectKindNames{"xcodeWorkspace", "xcodeProject", "gradle"};
constexpr std::array<std::string_view, 5> phaseNames{"preparing", "building", "resolvingArtifact",
                                                     "installing", "launching"};

template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<std::string_view, N>& names, std::string_view raw) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == raw) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view rawValue(BuildProject::Kind kind) noexcept {
    return projectKindNames[static_cast<std::size_t>(kind)];
}

std::optional<BuildProject::Kind> buildProjectKind(std::string_view raw) noexcept {
    return fromRaw<BuildProject::Kind>(projectKindNames, raw);
}

std::string_view rawValue(BuildPhase phase) noexcept {
    return phaseNames[static_cast<std::size_t>(phase)];
}

std::optional<BuildPhase> buildPhase(std::string_view raw) noexcept {
    return fromRaw<BuildPhase>(phaseNames, raw);
}

namespace {

// How a wait ended: holding the gate (no error) or with Cancelled.
struct WaitOutcome {
    std::exception_ptr error;
};

} // namespace

struct BuildSerialGate::Waiter {
    std::uint64_t id = 0;
    Resolver<WaitOutcome> resume;
};

BuildSerialGate& BuildSerialGate::shared() {
    static BuildSerialGate gate;
    return gate;
}

boost::asio::awaitable<void> BuildSerialGate::acquire(std::stop_token stop) {
    throwIfCancelled(stop);
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!occupied_) {
            occupied_ = true;
            co_return;
        }
        id = nextID_++;
    }
    // The stop callback may fire on any thread, even before the waiter is queued; cancel() of an
    // id not (or no longer) queued does nothing, so the queueing checks the token itself.
    std::function<void(Resolver<WaitOutcome>)> start = [this, id, stop](Resolver<WaitOutcome> resume) {
        {
            std::lock_guard lock(mutex_);
            if (!stop.stop_requested()) {
                waiters_.push_back(std::make_shared<Waiter>(Waiter{id, std::move(resume)}));
                return;
            }
        }
        resume(WaitOutcome{std::make_exception_ptr(Cancelled())});
    };
    std::stop_callback onStop(stop, [this, id] { cancel(id); });
    WaitOutcome outcome = co_await awaitCallback<WaitOutcome>(std::move(start));
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
}

void BuildSerialGate::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            occupied_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next->resume(WaitOutcome{});
}

void BuildSerialGate::cancel(std::uint64_t id) {
    std::shared_ptr<Waiter> cancelled;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if ((*it)->id == id) {
                cancelled = std::move(*it);
                waiters_.erase(it);
                break;
            }
        }
    }
    if (cancelled) {
        cancelled->resume(WaitOutcome{std::make_exception_ptr(Cancelled())});
    }
}

bool BuildSerialGate::occupied() const {
    std::lock_guard lock(mutex_);
    return occupied_;
}

std::size_t BuildSerialGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

} // namespace obrisk
