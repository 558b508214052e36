#pragma once

// Taking an agent session apart and deciding whether the phone was left clean: the session's
// forwards and folder removed, and a doubt that remains checked against the phone (did the agent
// end by itself, has the phone left the bridge). Each step answers nothing when confirmed, or the
// one sentence for the person that says what was not; none throws.
//
//   shell.exit = child->exit();                                              // the shell's end
//   auto failure = co_await shell.end(5s, adb);                              // ends the agent's shell
//   failure = failure ? failure : co_await AgentCleanup::removeTraces(serial, folder, ports, adb);
//   failure = co_await AgentCleanup::stillInDoubt(failure, serial, &shell, true, adb, clock);
//   if (failure) throw BackendFailure::cleanupUnconfirmed(*failure);

#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Devices/Android/Link/AgentOutput.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

// How the local shell hosting an agent ended.
using AgentExit = ChildProcess::Exit;

// What the teardown of one running agent found out about it.
struct AgentShellOutcome {
    std::string serial;
    std::string sid;
    // The agent said restoring the device failed (exit status 3, not signalled).
    OneShot<bool> reportedFailure;
    // The process hosting the agent ended with status 255.
    OneShot<bool> exitedByItself;
};

// One running agent as the app sees it; copies share the process, the output reader and the latches.
struct AgentShell : AgentShellOutcome {
    static constexpr auto outputWait = std::chrono::seconds(1);
    static constexpr auto terminateWait = std::chrono::seconds(2);
    static constexpr auto killWait = std::chrono::seconds(1);

    // The local adb shell hosting the agent: both outputs on one pipe, input the null device.
    std::shared_ptr<ChildProcess> process;
    OneShot<AgentExit> exit; // settled when `process` ends
    std::shared_ptr<AgentOutput> output; // reads what the shell prints

    // Waits up to `patience` for the agent to end by itself; otherwise terminates the local shell
    // (then kills it) and stops the agent on the phone by its session. Nothing when the agent
    // ended and confirmed it restored the device (status 0 or 1); otherwise "The Android agent
    // couldn't confirm it restored the device (exit <status>)." or "The Android agent had to be
    // stopped, so its changes to the device may remain.". Settles `reportedFailure` and
    // `exitedByItself` on every path.
    boost::asio::awaitable<std::optional<std::string>> end(Clock::Duration patience, AdbCommands::Run adb,
                                                           Clock& clock = Clock::live()) const;
};

namespace AgentCleanup {

using Failure = std::optional<std::string>;

inline constexpr auto shortLimit = std::chrono::seconds(5);
inline constexpr auto listLimit = std::chrono::seconds(30);
inline constexpr int processChecks = 6;
inline constexpr auto processCheckPause = std::chrono::milliseconds(500);
inline constexpr int devicePolls = 10;
inline constexpr int absencesThatSettle = 3;
inline constexpr auto devicePollPause = std::chrono::milliseconds(500);

// Removes the session's forwards (on every transport seen for the phone) and its folder; the first
// failure: "An adb forward couldn't be removed." or "The agent's files couldn't be removed from the
// device.".
boost::asio::awaitable<Failure> removeTraces(std::string serial, std::optional<std::string> directory,
                                             std::vector<std::uint16_t> ports, AdbCommands::Run adb,
                                             const AdbRoutes& routes = AdbRoutes::shared());

// Whether a forward of that local port is still listed; true when the list cannot be read.
boost::asio::awaitable<bool> isForwarded(std::uint16_t port, AdbCommands::Run adb);

// Whether no process of the session runs on the phone (up to six checks 0.5 s apart).
boost::asio::awaitable<bool> agentHasEnded(std::string sid, std::string serial, AdbCommands::Run adb,
                                           Clock& clock);

// Nothing when the doubt is settled (no failure given; an agent that ended by itself and is gone,
// when `selfEndSettles`; a phone absent from three device lists in a row), else `failure` unchanged.
// Once `quitting` is asked to stop (the app quits) it lists the devices no more: the doubt stands,
// rather than holding the quit for the seconds the phone may take to leave.
boost::asio::awaitable<Failure> stillInDoubt(Failure failure, std::string serial,
                                             const AgentShellOutcome* shell, bool selfEndSettles,
                                             AdbCommands::Run adb, Clock& clock = Clock::live(),
                                             const AdbRoutes& routes = AdbRoutes::shared(),
                                             std::stop_token quitting = {});

} // namespace AgentCleanup
} // namespace obrisk
