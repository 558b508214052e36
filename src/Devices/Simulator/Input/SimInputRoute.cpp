/*
 * Answers whether the input is taken from remembered reads where it can, and otherwise from a new
 * or already running read. startRead puts a handle into state_ and spawns runRead, which waits for
 * the read before it, asks reader_, lets record store the answer and then settles the handle.
 * mutex_ guards state_ and is released before a wait, a spawn or a callback. The generation number
 * ties each read to the period between two resets, so a late answer can't bring back forgotten
 * state.
 */
#include "Devices/Simulator/Input/SimInputRoute.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>

namespace obrisk {

std::shared_ptr<SimInputRoute> SimInputRoute::make(std::string udid, Reader reader, Executor executor,
                                                   Clock& clock) {
    // The constructor is private, out of reach of std::make_shared. Shared ownership is required,
    // because runRead calls shared_from_this.
    return std::shared_ptr<SimInputRoute>(
        new SimInputRoute(std::move(udid), std::move(reader), std::move(executor), clock));
}

SimInputRoute::SimInputRoute(std::string udid, Reader reader, Executor executor, Clock& clock)
    : udid_(std::move(udid)), reader_(std::move(reader)), executor_(std::move(executor)), clock_(clock) { }

namespace simroute_detail {

// A coroutine of its own, so that what it uses lives in its frame rather than in a lambda that
// may be gone by the time the read resumes.
boost::asio::awaitable<std::optional<bool>> readFlagOnce(SimToolRun run, std::filesystem::path xcrun,
                                                         std::string udid) {
    std::vector<std::string> arguments{"simctl",     "spawn", std::move(udid),
                                       "notifyutil", "-g",    SimInputRoute::flagName};
    std::string output;
    try {
        output = co_await run(std::move(xcrun), std::move(arguments), SimInputRoute::readTimeout);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    co_return SimInputRoute::parse(output);
}

} // namespace simroute_detail

SimInputRoute::Reader SimInputRoute::flagReader(SimToolRun run, std::filesystem::path xcrun) {
    return [run = std::move(run), xcrun = std::move(xcrun)](std::string udid) {
        // run and xcrun are copied for each read, so the same reader can be called again.
        return simroute_detail::readFlagOnce(run, xcrun, std::move(udid));
    };
}

// Anything else is false, not a failure: the flag followed by 0, or empty output, reads as free.
// Only a throwing tool run yields no answer.
bool SimInputRoute::parse(std::string_view output) {
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!output.empty() && isSpace(output.front())) {
        output.remove_prefix(1);
    }
    while (!output.empty() && isSpace(output.back())) {
        output.remove_suffix(1);
    }
    return output == std::string(flagName) + " 1";
}

// Chains reads instead of running them side by side: if A is in flight, B becomes the current read
// at once but waits for A's handle before it calls the reader. The id and generation are those of
// the moment of this call, not of the later read.
SimInputRoute::Read SimInputRoute::startRead() {
    Read handle;
    std::optional<Read> previous;
    std::int64_t id = 0;
    std::int64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        id = ++state_.reads;
        previous = state_.reading;
        generation = state_.generation;
        state_.reading = handle;
        state_.readingID = id;
    }
    boost::asio::co_spawn(executor_, runRead(std::move(previous), id, generation, handle),
                          boost::asio::detached);
    return handle;
}

boost::asio::awaitable<void> SimInputRoute::runRead(std::optional<Read> previous, std::int64_t id,
                                                    std::int64_t generation, Read handle) {
    // Keeps the route alive while its read runs, as a task of its own would.
    auto self = shared_from_this();
    if (previous) {
        co_await previous->value();
    }
    std::optional<bool> answer;
    try {
        answer = co_await reader_(udid_);
    } catch (const std::exception&) {
        answer = std::nullopt;
    }
    // Recorded before the read is withdrawn and settled, so a caller that finds no read in flight,
    // or wakes from the handle, already sees the result in state_.
    record(answer, generation);
    {
        std::lock_guard lock(mutex_);
        // A newer read may have taken the slot: when read 1 ends while read 2 waits, the id is 2
        // and the slot stays.
        if (state_.readingID == id) {
            state_.reading.reset();
        }
    }
    handle.settle(answer);
}

void SimInputRoute::record(std::optional<bool> answer, std::int64_t generation) {
    Clock::TimePoint at = clock_.now();
    std::function<void(bool)> onChange;
    {
        std::lock_guard lock(mutex_);
        if (state_.generation != generation) {
            return;
        }
        // A failure notes only its time and keeps the last known answer, which isTakenOver falls
        // back on.
        if (!answer) {
            state_.failedAt = at;
            return;
        }
        state_.taken = answer;
        state_.readAt = at;
        state_.failedAt.reset();
        // Copied under the lock and called after it, so the callback may call back into this
        // object without locking mutex_ twice.
        onChange = state_.onChange;
    }
    if (onChange) {
        onChange(*answer);
    }
}

boost::asio::awaitable<bool> SimInputRoute::isTakenOver(Clock::Duration maxAge) {
    Clock::TimePoint now = clock_.now();
    std::optional<Read> read;
    {
        std::lock_guard lock(mutex_);
        // An empty taken is not equal to false, so a route never read doesn't pass as free. With
        // maxAge 2 s, a free answer 1 s old returns here, while a taken one of that age goes on to
        // a read.
        if (state_.taken == false && state_.readAt && now - *state_.readAt < maxAge) {
            co_return false;
        }
        // After a recent failure callers are told free instead of each waiting for another
        // attempt, unless the last known answer was taken.
        if (state_.taken != true && state_.failedAt && now - *state_.failedAt < maxAge) {
            co_return false;
        }
        read = state_.reading;
    }
    if (!read) {
        // Two callers may both get here, as the lock was released; startRead then queues the
        // second read behind the first.
        read = startRead();
    }
    std::optional<bool> answer = co_await read->value();
    if (answer) {
        co_return *answer;
    }
    // The read failed: the last stored answer stands, and with none the input counts as free.
    std::lock_guard lock(mutex_);
    co_return state_.taken.value_or(false);
}

void SimInputRoute::prewarm(Clock::Duration maxAge) {
    Clock::TimePoint now = clock_.now();
    {
        std::lock_guard lock(mutex_);
        if (state_.reading) {
            return;
        }
        std::optional<Clock::TimePoint> latest = state_.readAt;
        // The later of the last success and the last failure counts, so a failing tool isn't
        // started on every call.
        if (state_.failedAt && (!latest || *state_.failedAt > *latest)) {
            latest = state_.failedAt;
        }
        // Half the age refreshes the answer before isTakenOver would find it stale: with 2 s, one
        // 0.9 s old is left alone and one 1 s old is read again.
        if (latest && now - *latest < maxAge / 2) {
            return;
        }
    }
    startRead();
}

void SimInputRoute::setOnChange(std::function<void(bool)> onChange) {
    std::lock_guard lock(mutex_);
    state_.onChange = std::move(onChange);
}

std::optional<bool> SimInputRoute::taken() const {
    std::lock_guard lock(mutex_);
    return state_.taken;
}

// Leaves a running read in place. Its waiters still get its answer, but record drops it because of
// the generation, without calling onChange.
void SimInputRoute::reset() {
    std::lock_guard lock(mutex_);
    ++state_.generation;
    state_.taken.reset();
    state_.readAt.reset();
    state_.failedAt.reset();
}

std::int64_t SimInputRoute::readCount() const {
    std::lock_guard lock(mutex_);
    return state_.reads;
}

} // namespace obrisk
