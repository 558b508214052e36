#pragma once

// The device's apps as processes: each running app is a process of its own (testbed-simapp, or the
// network demo's own program), started with its data container as its home, ended when the phone
// closes it, and reaped when it ends by itself. Its lines go to the device log under its executable,
// and a crash files a report in the host's crash report folder first, as the system's crash
// reporter does. This is the phone's host: the phone asks it to start and stop apps.

#include "Platform/Simulator/TestbedDeviceSet.h"
#include "TestbedApps.h"
#include "TestbedLog.h"
#include "phone/PhoneHost.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace obrisk::testbed {

class Phone;

class DaemonApps : public PhoneHost {
public:
    // The apps of `device`, each run as `appProgram`.
    DaemonApps(TestbedDevice& device, std::filesystem::path appProgram);
    ~DaemonApps() override;

    // The phone that shows the apps: told which apps are installed and when an app's process ends.
    void show(Phone& phone) { phone_ = &phone; }
    TestbedApps& installed() { return *apps_; }
    // The running apps: bundle ID -> process id.
    const std::map<std::string, int>& pids() const { return appPids_; }
    bool running(const std::string& bundleID) const { return appPids_.contains(bundleID); }

    // Starts the app's process with `arguments` and `environment` (a running one stays as it is); its
    // process id, or 0 when it could not start.
    int spawn(const std::string& bundleID, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment);
    // Ends an app's process and waits (up to two seconds) until it is gone.
    void end(const std::string& bundleID);
    void endAll();
    // Takes in every app process that has ended (on SIGCHLD).
    void reapChildren();
    // The phone shows the installed apps as they are now.
    void refresh();

    // ---- PhoneHost ----
    int startApp(const std::string& bundleID) override;
    void stopApp(const std::string& bundleID) override;
    void appAction(const std::string& bundleID, const std::string& action) override;
    void log(const std::string& bundleID, const std::string& message) override;
    void logAll(const std::string& bundleID, const std::vector<PhoneLogLine>& lines) override;
    // As the system's crash reporter does: the report goes to the host's crash report folder, then
    // the process ends (its end reaches the phone as any other).
    void crashed(const std::string& bundleID, const std::string& reason) override;

private:
    // A log line's writer: the app's process, or SpringBoard's for an empty bundle id.
    TestbedLogLine logEntry(const std::string& bundleID);
    void reaped(pid_t pid);

    TestbedDevice& device_;
    std::filesystem::path appProgram_;
    std::unique_ptr<TestbedApps> apps_;
    Phone* phone_ = nullptr;
    std::map<std::string, int> appPids_;
    std::map<int, std::string> pidApps_;
};

} // namespace obrisk::testbed
