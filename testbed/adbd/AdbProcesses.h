#pragma once

// The device's processes: the phone's running apps, each with a process id of the device's own, and
// the programs the shell runs as real processes of this machine (app_process, which starts the
// agent host with the class path the shell gave). ps, pidof, pgrep, pkill and kill see both; only
// the real ones are signalled for real.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

class AdbCommandTable;
class AdbFileSystem;
class AdbPhoneThread;
class PhoneHost;

class AdbProcessTable {
public:
    // A program run as a process of this machine, shown among the device's processes.
    struct HostProcess {
        int pid = 0;
        std::string arguments; // as the device shows them
    };

    // A new process id for the app `package`, which runs from now.
    int start(const std::string& package);
    // The app's process id, which ends now; nothing when it did not run.
    std::optional<int> stop(const std::string& package);
    std::optional<int> pidOf(const std::string& package) const;
    bool running(const std::string& package) const;
    // The app whose process has that id.
    std::optional<std::string> packageWithPID(int pid) const;
    // The running apps: package -> process id.
    std::map<std::string, int> apps() const;

    void addHost(HostProcess process);
    void removeHost(int pid);
    std::vector<HostProcess> hostProcesses() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> pids_; // package -> pid
    int nextPID_ = 10'000;
    std::map<int, HostProcess> hostProcesses_;
};

// Where the agent host that app_process starts finds the device: its framework socket and its
// shared-memory screen.
struct AdbHostProgramPlace {
    std::filesystem::path frameworkSocket;
    std::string screenName;
};

// app_process, ps, pidof, pgrep, pkill and kill. Ending an app goes through `host` on the phone's thread.
void adbAddProcessCommands(AdbCommandTable& commands, AdbProcessTable& processes, AdbPhoneThread& phone,
                           PhoneHost& host, const AdbFileSystem& files, AdbHostProgramPlace place);

} // namespace obrisk::testbed
