#pragma once

// The app's working folders on an Android device: session folders "/data/local/tmp/obrisk-<8 hex>"
// (agent, UI helper, guest trim) and transfer folders "/data/local/tmp/obrisk-xfer-<8 hex>".
// Recognised, removed one at a time after checking, or swept: every process still running for a
// session folder stopped, then every such folder removed.
//
//   co_await AgentTraces::sweep(serial, adb, clock);             // when a device backend starts or stops
//   co_await AgentTraces::remove(serial, "/data/local/tmp/obrisk-0a1b2c3d", adb);
//
// `adb` runs the bridge with the arguments and a time limit and gives standard output; a status
// other than 0 arrives as Tools::Failure.

#include "DeviceManagement/PhoneLinks.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::AgentTraces {

inline constexpr auto commandLimit = std::chrono::seconds(5);
inline constexpr int stopChecks = 20;
inline constexpr auto stopCheckPause = std::chrono::milliseconds(100);
inline constexpr std::string_view survivorText =
    "A stale Android agent is still running; its files are retained.";

// Exactly 8 characters, each 0-9, a-f or A-F.
bool isIdentifier(std::string_view text);

// The traces of a listing (one path per line), in its order.
std::vector<std::string> directories(std::string_view listing);

// Removes one folder after checking it is exactly one trace; else throws BackendFailure
// cleanupUnconfirmed "The Android cleanup path is not a Obrisk session directory." and runs nothing.
boost::asio::awaitable<void> remove(std::string serial, std::string directory, AdbCommands::Run adb);

// Runs the bridge with "-s", the serial and `arguments`, within the command limit.
using Command = std::function<boost::asio::awaitable<std::string>(std::vector<std::string> arguments)>;

// Ends the processes started from the session `sid` (pkill, then up to 20 pgrep checks 0.1 s
// apart); throws cleanupUnconfirmed "A stale Android agent is still running; its files are
// retained." when one survives, Cancelled when `stop` is requested during a pause.
boost::asio::awaitable<void> stopOrphan(std::string sid, Command command, Clock& clock,
                                        std::stop_token stop = {});

// Lists the device's traces and removes each one, stopping a session's processes first. The first
// failure ends the sweep; folders removed before it stay removed.
boost::asio::awaitable<void> sweep(std::string serial, AdbCommands::Run adb, Clock& clock = Clock::live(),
                                   std::stop_token stop = {});

// The sweep's listing script, as the device's shell receives it (one argument).
extern const std::string_view sweepScript;

} // namespace obrisk::AgentTraces
