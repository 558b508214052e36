#pragma once

// The network demo app's process as a testbed device runs it: started beside the device's program
// (testbed-netdemo), tapped, ended. Both faces of the phone start it the same way.
//
//   NetDemoProcess demo = NetDemoProcess::start({"--platform", "ios", ...}, {"SKARVO_BRIDGE_URL=ws://..."});
//   demo.tap();      // the screen's "Send request"
//   demo.end();      // SIGTERM, SIGKILL after two seconds; reaped

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace obrisk::testbed {

// Starts `argv` with only `envp` ("NAME=value" each), in a process group of its own, its standard
// streams on /dev/null; `holdTaps` starts it with the taps' signal held back (the network demo lets
// it through once it listens). 0 with the process id in `pid`, else the error number.
int testbedSpawn(std::vector<std::string> argv, std::vector<std::string> envp, bool holdTaps, pid_t& pid);

class NetDemoProcess {
public:
    static constexpr const char* bundleID = "local.obrisk.testbed.network";
    static constexpr const char* displayName = "Network Demo";

    // The demo's program beside the running executable.
    static std::filesystem::path program();

    // Starts the program with `arguments` after its bundle and name, and only `environment` (each
    // "NAME=value"); nothing when it could not start.
    static std::optional<NetDemoProcess> start(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& environment);

    NetDemoProcess(NetDemoProcess&& other) noexcept;
    NetDemoProcess& operator=(NetDemoProcess&& other) noexcept;
    NetDemoProcess(const NetDemoProcess&) = delete;
    NetDemoProcess& operator=(const NetDemoProcess&) = delete;
    ~NetDemoProcess();

    pid_t pid() const { return pid_; }
    void tap() const;
    void end();
    // Leaves the process to the caller, who reaps it; its id.
    pid_t release() { return std::exchange(pid_, -1); }

private:
    explicit NetDemoProcess(pid_t pid) : pid_(pid) { }
    pid_t pid_ = -1;
};

} // namespace obrisk::testbed
