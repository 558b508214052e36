#pragma once

// What a capture session needs of a traffic source: its events, the upward frame times, a start that
// gives the port it listens on, and a stop that never fails.

#include "SkarvoClient/RelayEventStream.h"
#include "SkarvoClient/RelayLatency.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace obrisk {

class SkarvoFeed {
public:
    virtual ~SkarvoFeed() = default;
    virtual RelayEventStream& events() = 0;
    virtual RelayLatency& latency() = 0;
    virtual boost::asio::awaitable<std::uint16_t> start() = 0;
    virtual boost::asio::awaitable<void> stop() = 0;
};

} // namespace obrisk
