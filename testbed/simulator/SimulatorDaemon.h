#pragma once

// One testbed device, running: the phone behind the device's socket and shared-memory screen.
// It answers the runtime's method calls, takes the direct route's input messages (with their
// barrier), the legacy route's message blocks and the rotation message, starts and stops app
// processes, writes the device log and publishes a frame whenever the phone's picture changes.
//
//   SimulatorDaemon daemon({.deviceSet = set, .udid = udid, .appProgram = bin / "testbed-simapp"});
//   return daemon.run();   // until SIGTERM, SIGINT or a "shutdown" call
//
// Needs a QGuiApplication (the offscreen platform serves). One poll loop does the work; a thread of
// its own reads the connections, so every message is timed by when it reached the device, however
// long the loop took to get to it (DaemonInbox).

#include "phone/Phone.h"

#include <filesystem>
#include <memory>
#include <string>

namespace obrisk::testbed {

class SimulatorDaemon {
public:
    struct Options {
        std::filesystem::path deviceSet;
        std::string udid;
        // The program each app process runs.
        std::filesystem::path appProgram;
    };

    explicit SimulatorDaemon(Options options);
    ~SimulatorDaemon();
    SimulatorDaemon(const SimulatorDaemon&) = delete;
    SimulatorDaemon& operator=(const SimulatorDaemon&) = delete;

    // Sets the device up, serves it until asked to stop, and tears it down. The exit status.
    int run();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace obrisk::testbed
