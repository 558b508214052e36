#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class Clock;

// Finds the app and starts it headless for a client of the control socket.
namespace ControlLauncher {

// An environment as name → value.
using Environment = std::map<std::string, std::string>;

// This process's environment.
Environment processEnvironment();

// The folder of the running executable, symbolic links resolved.
std::string ownFolder();

// `OBRISK_DEVICES_APP` when it is set (an empty value never exists), else the ObriskDevices
// executable beside the running one: the first of these that exists, or nothing.
std::optional<std::string> findApp(const Environment& environment);

// The app's environment: the given one without `OBRISK_DEVICES_APP`, so the variables that
// choose the socket, the owner and the like reach the app and it listens where the client polls.
Environment appEnvironment(const Environment& environment);

// Starts "<app> --agent" detached in a session of its own with its standard streams on /dev/null,
// then tries to connect every 20 ms until `patience` has passed on `clock`. Returns a connected
// descriptor, or -1 when the app cannot be found or started or never answers. A patience of zero
// or less makes no attempt.
int launchAndConnect(std::string_view path, std::chrono::milliseconds patience,
                     const Environment& environment, Clock& clock);
int launchAndConnect(std::string_view path, std::chrono::milliseconds patience);

} // namespace ControlLauncher

} // namespace obrisk
