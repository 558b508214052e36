#pragma once

// Loopback ports for relay tests: a run of free ones (so tests never lean on a fixed port), and
// listeners that hold ports taken for as long as a test needs.

#include "SkarvoClient/SkarvoPorts.h"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <vector>

namespace obrisk::testing {

class TakenPorts {
public:
    // Listens on every port of `range` that is free; the others are someone else's already.
    explicit TakenPorts(PortRange range) {
        for (std::uint32_t port = range.first; port <= range.last; ++port) {
            auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(io_);
            boost::system::error_code error;
            acceptor->open(boost::asio::ip::tcp::v4(), error);
            acceptor->bind({boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)},
                           error);
            if (!error) {
                acceptor->listen(16, error);
            }
            if (!error) {
                held_.push_back(std::move(acceptor));
            }
        }
    }
    std::size_t held() const noexcept { return held_.size(); }

private:
    boost::asio::io_context io_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> held_;
};

// `count` consecutive loopback ports that were free a moment ago.
inline PortRange freePorts(std::uint16_t count) {
    for (;;) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        const std::uint16_t first = probe.local_endpoint().port();
        probe.close();
        if (first > 65535 - count) {
            continue;
        }
        const PortRange range{first, static_cast<std::uint16_t>(first + count - 1)};
        if (TakenPorts(range).held() == count) {
            return range;
        }
    }
}

} // namespace obrisk::testing
