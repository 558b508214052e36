/*
 * Tracks the callbacks that coroutines on an execution context still wait for, so that an entry
 * leaves the set by being claimed, forgotten or abandoned. A waiter files an action with add();
 * its resolver must win claim() before it posts, and call posted() afterwards. One mutex settles
 * the race between claim() and abandonAll(): whichever takes the entry first decides its fate.
 * Asio calls the service's shutdown() when the context ends, which abandons what is left.
 */
#include "Runtime/Await.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace obrisk {

struct PendingCompletions::State {
    std::mutex mutex;
    std::condition_variable settled;
    std::map<std::uint64_t, std::function<void()>> filed;
    // Starts at 1 because add() returns 0 as its refusal.
    std::uint64_t next = 1;
    // Claims not yet followed by posted(); one left unmatched would keep abandonAll() waiting
    // forever.
    std::size_t posting = 0;
    bool ended = false;
};

std::shared_ptr<PendingCompletions::State> PendingCompletions::makeState() {
    return std::make_shared<State>();
}

std::uint64_t PendingCompletions::add(std::function<void()> abandon) {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) {
        return 0;
    }
    std::uint64_t key = state_->next++;
    state_->filed.emplace(key, std::move(abandon));
    return key;
}

bool PendingCompletions::claim(std::uint64_t key) {
    std::function<void()> abandon; // goes outside the lock
    std::lock_guard lock(state_->mutex);
    auto found = state_->filed.find(key);
    if (state_->ended || found == state_->filed.end()) {
        return false;
    }
    abandon = std::move(found->second);
    state_->filed.erase(found);
    ++state_->posting;
    return true;
}

void PendingCompletions::posted() {
    {
        std::lock_guard lock(state_->mutex);
        --state_->posting;
    }
    state_->settled.notify_all();
}

void PendingCompletions::forget(std::uint64_t key) {
    std::function<void()> abandon;
    std::lock_guard lock(state_->mutex);
    auto found = state_->filed.find(key);
    // A key already claimed or abandoned is not found, so a late call changes nothing.
    if (found != state_->filed.end()) {
        abandon = std::move(found->second);
        state_->filed.erase(found);
    }
}

void PendingCompletions::abandonAll() {
    std::map<std::uint64_t, std::function<void()>> filed;
    {
        std::unique_lock lock(state_->mutex);
        // Set before the wait, which releases the mutex: an add() or claim() arriving meanwhile is
        // refused, so `posting` can only fall.
        state_->ended = true;
        filed.swap(state_->filed);
        // A completion claimed just before is still being posted: it reaches the context, whose
        // end then destroys it with the rest of its queue.
        state_->settled.wait(lock, [&] { return state_->posting == 0; });
    }
    // Runs unlocked: an action can destroy a waiter whose destructor calls forget(), which takes
    // this same mutex.
    for (auto& [key, abandon] : filed) {
        abandon();
    }
}

namespace {

// Lives in each execution context that ever had a coroutine wait on a callback; ends them with it.
class PendingService final : public boost::asio::execution_context::service {
public:
    using key_type = PendingService;
    static boost::asio::execution_context::id id;

    explicit PendingService(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context), pendings(std::make_shared<PendingCompletions>()) {
    }

    void shutdown() override { pendings->abandonAll(); }

    const std::shared_ptr<PendingCompletions> pendings;
};

boost::asio::execution_context::id PendingService::id;

} // namespace

std::shared_ptr<PendingCompletions> PendingCompletions::of(boost::asio::execution_context& context) {
    return boost::asio::use_service<PendingService>(context).pendings;
}

void PendingCompletions::abandonAllOf(boost::asio::execution_context& context) {
    of(context)->abandonAll();
}

} // namespace obrisk
