/*
 * Hands an event either straight to a suspended next() or to a bounded queue that next() and
 * waitNext() drain, with one mutex guarding queue, reader and finished flag.
 */
#include "RelayEventStream.h"

#include "Runtime/Await.h"

namespace obrisk {

void RelayEventStream::yield(RelayEvent event) {
    std::function<void(std::optional<RelayEvent>)> reader;
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return;
        }
        if (reader_) {
            // Swapping empties reader_, so one resolver gets one event; the event itself is kept
            // for the call below.
            reader.swap(reader_);
        } else {
            unread_.push_back(std::move(event));
            if (unread_.size() > capacity) {
                unread_.pop_front();
            }
        }
    }
    // Called after the lock is released, because the resumed reader may come back to this stream
    // and mutex_ is not recursive.
    if (reader) {
        reader(std::move(event));
    } else {
        arrived_.notify_all();
    }
}

void RelayEventStream::finish() {
    std::function<void(std::optional<RelayEvent>)> reader;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        reader.swap(reader_);
    }
    arrived_.notify_all();
    if (reader) {
        reader(std::nullopt);
    }
}

bool RelayEventStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

boost::asio::awaitable<std::optional<RelayEvent>> RelayEventStream::next() {
    return awaitCallback<std::optional<RelayEvent>>([this](Resolver<std::optional<RelayEvent>> resolve) {
        std::unique_lock lock(mutex_);
        // Unread events are taken before finished_ is looked at, so finishing loses none of them.
        if (!unread_.empty()) {
            RelayEvent event = std::move(unread_.front());
            unread_.pop_front();
            lock.unlock();
            resolve(std::move(event));
        } else if (finished_) {
            lock.unlock();
            resolve(std::nullopt);
        } else {
            // Stored under the lock that found the queue empty, so no event can slip in between.
            reader_ = std::move(resolve);
        }
    });
}

std::optional<RelayEvent> RelayEventStream::waitNext(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return !unread_.empty() || finished_; });
    if (unread_.empty()) {
        return std::nullopt;
    }
    RelayEvent event = std::move(unread_.front());
    unread_.pop_front();
    return event;
}

} // namespace obrisk
