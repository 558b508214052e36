#pragma once

// The small steps around an agent session's start: adb forwards and session folders left behind by
// earlier sessions removed, and the loopback ends of the two forwarded ports connected.
//
//   co_await AgentStartup::removeOrphanedForwards(serial, adb);   // never fails
//   OwnedDescriptor video = AgentStartup::connectLoopback(port);   // BackendFailure::unavailable

#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Runtime/Clock.h"
#include "Runtime/OwnedDescriptor.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <stop_token>
#include <string>

namespace obrisk::AgentStartup {

inline constexpr auto adbLimit = std::chrono::seconds(30);
// A started session counts as live once its stream gave a frame: looked for this often, this long.
inline constexpr auto firstFrameLimit = std::chrono::seconds(8);
// A write to the agent that cannot leave within this (the agent reads nothing, its socket full) fails:
// the agent answers a ping within the same five seconds, or counts as gone.
inline constexpr auto sendLimit = std::chrono::seconds(5);
inline constexpr auto firstFramePoll = std::chrono::milliseconds(40);

// Removes every forward listed for the phone (under its serial or any token the bridge tooling has
// seen for it) whose remote end is one of the agent's abstract sockets, whatever its session. A
// listing or removal that fails is passed over.
boost::asio::awaitable<void> removeOrphanedForwards(std::string serial, AdbCommands::Run adb,
                                                    const AdbRoutes& routes = AdbRoutes::shared());

// Orphaned forwards removed, then the device's traces swept (AgentTraces::sweep). A sweep that
// fails with "not found" in its text (the phone is gone) is passed over; any other failure throws
// BackendFailure cleanupUnconfirmed "Stale Android session cleanup could not be confirmed: <text>".
// Once `quitting` is asked to stop (the app quits), a session's process that outlives its pkill is
// waited for no longer: the sweep ends as for one that survived.
boost::asio::awaitable<void> removeOrphanedTraces(std::string serial, AdbCommands::Run adb,
                                                  Clock& clock = Clock::live(),
                                                  const AdbRoutes& routes = AdbRoutes::shared(),
                                                  std::stop_token quitting = {});

// A TCP connection to 127.0.0.1:`port` with small writes sent at once, each within the send limit.
// Throws BackendFailure::unavailable: "Could not open a socket." or "Could not reach the Android
// agent.".
OwnedDescriptor connectLoopback(std::uint16_t port);

} // namespace obrisk::AgentStartup
