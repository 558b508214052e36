#pragma once

// Probes of the hub's port on the loopback address. Neither throws: every failure ends in a status
// or false.
//
//   bool open = co_await SkarvoHub::isListening(executor, SkarvoPorts::bridge);  // TCP, within 1 s
//   SkarvoHubStatus status = co_await SkarvoHub::check(executor, SkarvoPorts::bridge);
//
// check() opens a WebSocket, says hello as a controller and waits up to 2 s for a message (under
// 1 MiB) that mentions runtime.targets: only the hub answers a controller's hello with its targets.
// The connections run on `executor` (a shared background pool) and are closed before either returns.

#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "SkarvoClient/SkarvoHubStatus.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace obrisk::SkarvoHub {

inline constexpr std::chrono::seconds connectLimit{1};
inline constexpr std::chrono::seconds answerLimit{2};
// The longest message the probe searches; the hub's target list is far shorter.
inline constexpr std::size_t searchedMessageLimit = std::size_t{1} << 20;
inline constexpr std::size_t messageLimit = std::size_t{8} << 20;

boost::asio::awaitable<bool> isListening(Executor executor, std::uint16_t port, Clock& clock = Clock::live());
boost::asio::awaitable<SkarvoHubStatus> check(Executor executor, std::uint16_t port,
                                              Clock& clock = Clock::live());

} // namespace obrisk::SkarvoHub
