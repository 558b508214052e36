#pragma once

// Loopback ports for relay tests: runs of ports the system gives and the test holds (so tests never
// lean on a fixed port, nor on a port staying free after a look), and listeners that hold ports
// taken for as long as a test needs.

#include "SkarvoClient/SkarvoPorts.h"

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <memory>
#include <vector>

namespace obrisk::testing {

class TakenPorts {
public:
    // Listens on every port of `range` that is free; the others are someone else's already.
    explicit TakenPorts(PortRange range, bool listening = true) : listening_(listening) {
        for (std::uint32_t port = range.first; port <= range.last; ++port) {
            take(static_cast<std::uint16_t>(port));
        }
    }

    // `count` consecutive loopback ports, every one held by this test from the start: the first is
    // one the system gave, the others the ones after it. Held ports that do not listen refuse every
    // connection (a port where nothing answers) and are still no one else's.
    static TakenPorts run(std::uint16_t count, bool listening = true) {
        for (;;) {
            TakenPorts held(listening);
            const std::uint16_t first = held.take(0);
            if (first == 0 || first > 65535 - count) {
                continue;
            }
            const PortRange range{first, static_cast<std::uint16_t>(first + count - 1)};
            for (std::uint32_t port = first + 1; port <= range.last; ++port) {
                held.take(static_cast<std::uint16_t>(port));
            }
            if (held.held() == count) {
                held.range_ = range;
                return held;
            }
        }
    }

    TakenPorts(TakenPorts&&) = default;

    std::size_t held() const noexcept { return held_.size(); }
    // The run that run() took.
    PortRange range() const noexcept { return range_; }

    // Lets go of one held port, for the code under test to take it at once.
    void release(std::uint16_t port) {
        held_.erase(std::remove_if(
                        held_.begin(), held_.end(),
                        [port](const auto& acceptor) { return acceptor->local_endpoint().port() == port; }),
                    held_.end());
    }

private:
    explicit TakenPorts(bool listening) : listening_(listening) { }

    // The port now held (the system's choice for 0), or 0 when it is someone else's.
    std::uint16_t take(std::uint16_t port) {
        auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(*io_);
        boost::system::error_code error;
        acceptor->open(boost::asio::ip::tcp::v4(), error);
        acceptor->bind({boost::asio::ip::address_v4::loopback(), port}, error);
        if (!error && listening_) {
            acceptor->listen(16, error);
        }
        if (error) {
            return 0;
        }
        const std::uint16_t taken = acceptor->local_endpoint().port();
        held_.push_back(std::move(acceptor));
        return taken;
    }

    std::unique_ptr<boost::asio::io_context> io_ = std::make_unique<boost::asio::io_context>();
    bool listening_ = true;
    PortRange range_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> held_;
};

// `count` consecutive loopback ports that were free a moment ago (the system gave them and they were
// let go at once), for code under test that takes its port from a range itself.
inline PortRange freePorts(std::uint16_t count) {
    return TakenPorts::run(count).range();
}

} // namespace obrisk::testing
