#pragma once

// The relay's events for their one reader: the newest 256 not yet taken are kept (older unread ones
// are dropped), events from every link may arrive at once, and once finished the reader drains what
// is left and then gets nothing.
//
//   stream.yield(RelayEvent::opened(id));                       // any thread
//   std::optional<RelayEvent> e = co_await stream.next();       // absent: finished and drained
//   std::optional<RelayEvent> f = stream.waitNext(2s);          // plain thread; absent also past the limit
//   stream.finish();                                            // later events are dropped

#include "SkarvoClient/RelayEvent.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace obrisk {

class RelayEventStream {
public:
    static constexpr std::size_t capacity = 256;

    void yield(RelayEvent event);
    void finish();
    bool isFinished() const;

    // One reader at a time.
    boost::asio::awaitable<std::optional<RelayEvent>> next();
    std::optional<RelayEvent> waitNext(std::chrono::milliseconds limit);

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<RelayEvent> unread_;
    bool finished_ = false;
    std::function<void(std::optional<RelayEvent>)> reader_; // a suspended next()
};

} // namespace obrisk
