#pragma once

// Learns the address a route to an advertised phone uses: a TCP connection to the advert's address
// and port is only a probe, cancelled at its first outcome, and nothing is sent on it. The first of
// "connected", "failed" and the time limit decides; a connection made after the limit counts for
// nothing.
//
//   auto found = co_await WifiResolver::resolve(io, endpoint, 3s);   // (host, port) or none
//
// The host is the bridge's text for the address: a link-local IPv6 address carries its interface as
// the zone. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/iPhone/Wifi/WifiBeacon.h"
#include "Runtime/Executors.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace obrisk::WifiResolver {

using Resolved = std::pair<std::string, std::uint16_t>;

// `io` runs the probe's socket and timer; the caller resumes on its own executor.
boost::asio::awaitable<std::optional<Resolved>> resolve(Executor io, WifiEndpoint endpoint,
                                                        std::chrono::milliseconds timeout);

} // namespace obrisk::WifiResolver
