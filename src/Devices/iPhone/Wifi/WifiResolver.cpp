/*
 * Probes an advertised address with a TCP connection raced against a timer, and returns the host
 * and port that answered. An address that does not parse, a failed connection and a time-out all
 * give none, so the caller cannot tell them apart.
 */
#include "Devices/iPhone/Wifi/WifiResolver.h"

#include "Devices/iPhone/Wifi/LinkPlan.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace obrisk::WifiResolver {

boost::asio::awaitable<std::optional<Resolved>> resolve(Executor io, WifiEndpoint endpoint,
                                                        std::chrono::milliseconds timeout) {
    namespace asio = boost::asio;
    std::string zoned = endpoint.address;
    // A link-local address needs its interface to be connectable: "fe80::1" seen on "eth0" becomes
    // "fe80::1%eth0". IPv4 and other IPv6 addresses stay as they are.
    if (endpoint.interface && zoned.find(':') != std::string::npos && zoned.rfind("fe80", 0) == 0) {
        zoned += "%" + *endpoint.interface;
    }
    boost::system::error_code invalid;
    const asio::ip::address address = asio::ip::make_address(zoned, invalid);
    if (invalid) {
        co_return std::nullopt;
    }
    asio::ip::tcp::socket socket(io);
    asio::steady_timer limit(io, timeout);
    // Whichever finishes first cancels the other, so a late connection is never taken.
    auto [order, connectError, timerError] =
        co_await asio::experimental::make_parallel_group(
            socket.async_connect(asio::ip::tcp::endpoint(address, endpoint.port), asio::deferred),
            limit.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timerError;
    // `order[0]` is the index of the operation that finished first, 0 for the connection and 1 for
    // the timer.
    if (order[0] != 0 || connectError) {
        co_return std::nullopt;
    }
    boost::system::error_code unknown;
    // Read before the close, since a closed socket has no remote endpoint.
    const auto remote = socket.remote_endpoint(unknown);
    boost::system::error_code ignored;
    socket.close(ignored);
    if (unknown) {
        co_return std::nullopt;
    }
    std::string host = remote.address().to_string();
    // The zone is cut off again because the interface is passed on separately.
    if (const std::size_t zone = host.find('%'); zone != std::string::npos) {
        host.resize(zone);
    }
    co_return Resolved{WifiAddress::host(host, endpoint.interface), remote.port()};
}

} // namespace obrisk::WifiResolver
