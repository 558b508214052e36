#pragma once

// Loopback ports for relay tests: runs of ports the system gives and the test holds (so tests never
// lean on a fixed port, nor on a port staying free after a look), and listeners that hold ports
// taken for as long as a test needs.

#include "SkarvoClient/SkarvoPorts.h"

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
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
    // one the system lets this test bind, the others the ones after it. Held ports that do not listen
    // refuse every connection (a port where nothing answers) and are still no one else's.
    //
    // The run lies below the system's ephemeral range: the system never hands those ports out as
    // another program's port 0 or as the source port of a connection, so a port the test lets go for
    // the code under test (release) stays free for it on a busy machine.
    static TakenPorts run(std::uint16_t count, bool listening = true) {
        const std::uint32_t ephemeralFirst = firstEphemeralPort();
        const std::uint32_t lowest = ephemeralFirst / 2;
        std::mt19937 pick(std::random_device{}());
        for (int attempt = 0;; ++attempt) {
            TakenPorts held(listening);
            std::uint16_t first = 0;
            if (ephemeralFirst > lowest + count && attempt < 1000) {
                std::uniform_int_distribution<std::uint32_t> start(lowest, ephemeralFirst - count - 1);
                first = held.take(static_cast<std::uint16_t>(start(pick)));
            } else {
                first = held.take(0); // no room below the ephemeral range: the system's own choice
            }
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

    // The low end of the ports the system picks for port 0 and for outgoing connections.
    static std::uint32_t firstEphemeralPort() {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        std::uint32_t low = 0;
        return range >> low && low > 1024 && low <= 65535 ? low : 32768;
    }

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
