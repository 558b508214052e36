/*
 * Runs the device's apps as child processes and keeps two maps in step, one from bundle ID to
 * process id and one back. spawn fills both maps and reaped empties both, whether the end was
 * asked for through end or noticed by reapChildren. stopApp, appAction and crashed only send a
 * signal, so their app stays in the maps until its process is collected. Log lines take their
 * writer from the same state, which is why a launch is logged after its process id is recorded.
 * show has to come before refresh, which uses the phone directly.
 */
#include "DaemonApps.h"

#include "Runtime/Clock.h"
#include "TestbedCrashReport.h"
#include "TestbedLog.h"
#include "netdemo/NetDemoProcess.h"
#include "phone/Phone.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace {

// Names the writer of lines that belong to no app; logEntry pairs it with the daemon's own process
// id.
constexpr const char* daemonSpringBoardImage = "/System/Library/CoreServices/SpringBoard.app/SpringBoard";

} // namespace

DaemonApps::DaemonApps(TestbedDevice& device, std::filesystem::path appProgram)
    : device_(device), appProgram_(std::move(appProgram)), apps_(std::make_unique<TestbedApps>(device)) { }

DaemonApps::~DaemonApps() = default;

// A start from the phone adds no arguments or variables. As in spawn, a running app gives back its
// present process id and 0 means it could not start.
int DaemonApps::startApp(const std::string& bundleID) {
    return spawn(bundleID, {}, {});
}

void DaemonApps::endAll() {
    // The names are copied first because end reaches reaped, which erases from appPids_; erasing
    // while looping over that map would invalidate the iterator.
    std::vector<std::string> running;
    for (const auto& [bundle, pid] : appPids_) {
        running.push_back(bundle);
    }
    for (const auto& bundle : running) {
        end(bundle);
    }
}

void DaemonApps::stopApp(const std::string& bundleID) {
    // The signal does not wait: running still answers true until the process has been reaped.
    if (auto found = appPids_.find(bundleID); found != appPids_.end()) {
        ::kill(found->second, SIGTERM);
    }
}

void DaemonApps::appAction(const std::string& bundleID, const std::string& action) {
    // The network demo is the one app with an action here; another app or action is ignored.
    if (bundleID == NetDemoProcess::bundleID && action == "send") {
        if (auto found = appPids_.find(bundleID); found != appPids_.end()) {
            ::kill(found->second, SIGUSR1);
        }
    }
}

void DaemonApps::log(const std::string& bundleID, const std::string& message) {
    TestbedLogLine entry = logEntry(bundleID);
    entry.message = message;
    TestbedLog::append(device_.logFile(), entry);
}

void DaemonApps::logAll(const std::string& bundleID, const std::vector<PhoneLogLine>& lines) {
    // The host's log has no warning level: a warning is a line of the default level.
    static constexpr const char* levels[] = {"Debug", "Info", "Default", "Error", "Fault"};
    // The writer and the time are read once for the whole batch, so lines keep their distances:
    // two that are 30 and 10 milliseconds late are stamped 20 milliseconds apart.
    const TestbedLogLine from = logEntry(bundleID);
    const auto now = obrisk::Clock::live().wallNow();
    std::vector<TestbedLog::Stamped> stamped;
    stamped.reserve(lines.size());
    for (const auto& line : lines) {
        TestbedLogLine entry = from;
        // The level's number is the index into the names above, so both must keep the same order.
        entry.level = levels[static_cast<int>(line.level)];
        entry.message = line.message;
        stamped.push_back({std::move(entry), now - std::chrono::milliseconds(line.lateMilliseconds)});
    }
    TestbedLog::append(device_.logFile(), stamped);
}

TestbedLogLine DaemonApps::logEntry(const std::string& bundleID) {
    TestbedLogLine entry;
    if (bundleID.empty()) {
        entry.process = daemonSpringBoardImage;
        entry.pid = ::getpid();
    } else {
        auto app = apps_->find(bundleID);
        // An app that is not installed is logged under its bundle ID, and one without a process
        // gets process id 0.
        entry.process = app ? app->executablePath().string() : bundleID;
        auto pid = appPids_.find(bundleID);
        entry.pid = pid == appPids_.end() ? 0 : pid->second;
    }
    return entry;
}

void DaemonApps::crashed(const std::string& bundleID, const std::string& reason) {
    auto app = apps_->find(bundleID);
    auto pid = appPids_.find(bundleID);
    // An app that is not installed gets no report, but its process, if there is one, is still
    // killed below.
    if (app) {
        TestbedCrash crash{.processPath = app->executablePath(),
                           .processName = app->executable,
                           .bundleID = bundleID,
                           .version = app->version,
                           .pid = pid == appPids_.end() ? 0 : pid->second,
                           .reason = reason};
        try {
            TestbedCrashReport::write(TestbedCrashReport::folder(), crash);
        } catch (const std::exception& failure) {
            // A failed write goes to the log as SpringBoard's line and must not keep the process
            // from being ended.
            log("", std::string("Couldn't write the crash report of ") + bundleID + ": " + failure.what());
        }
    }
    // The maps are left alone here: the killed child is collected later, and reaped then tells the
    // phone.
    if (pid != appPids_.end()) {
        ::kill(pid->second, SIGKILL);
    }
}

int DaemonApps::spawn(const std::string& bundleID, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment) {
    auto app = apps_->find(bundleID);
    if (!app) {
        return 0;
    }
    // A second start would overwrite the first process id and leave that process untracked, so the
    // running one is returned and the new arguments and environment are not applied.
    if (auto running = appPids_.find(bundleID); running != appPids_.end()) {
        return running->second;
    }
    // The program's own options come before "--" and the app's arguments after it, which keeps the
    // two apart.
    std::vector<std::string> argv{appProgram_.string(),
                                  "--bundle",
                                  app->bundleID,
                                  "--name",
                                  app->displayName,
                                  "--image",
                                  app->executablePath().string(),
                                  "--log",
                                  device_.logFile().string(),
                                  "--"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp{"HOME=" + apps_->dataContainer(bundleID).string(),
                                  "TMPDIR=" + (apps_->dataContainer(bundleID) / "tmp").string(),
                                  "SIMULATOR_UDID=" + device_.udid};
    for (const auto& [name, value] : environment) {
        envp.push_back(name + "=" + value);
    }
    pid_t pid = 0;
    int failed = 0;
    if (bundleID == NetDemoProcess::bundleID) {
        // The network demo is a program of its own: it makes real requests and reports them to
        // the bridge its launch environment names (SKARVO_BRIDGE_URL).
        auto started = NetDemoProcess::start(
            {"--platform", "ios", "--simulator", "1", "--model", device_.deviceTypeName()}, envp);
        // The demo's start tells only whether it worked, so a failure is given ENOENT to have an
        // error number for the log line below.
        failed = started ? 0 : ENOENT;
        pid = started ? started->release() : 0;
    } else {
        failed = testbedSpawn(argv, envp, false, pid);
    }
    if (failed != 0) {
        log("", "Couldn't start " + bundleID + ": " + std::strerror(failed));
        return 0;
    }
    // Both maps change together: reaped looks up by process id, the other methods by bundle ID.
    // The log call further down needs the entry too.
    appPids_[bundleID] = pid;
    pidApps_[pid] = bundleID;
    std::string said = "Launched " + bundleID;
    if (!arguments.empty()) {
        said += " with arguments";
        for (const auto& argument : arguments) {
            said += " " + argument;
        }
    }
    for (const auto& [name, value] : environment) {
        said += ", environment " + name + "=" + value;
    }
    log(bundleID, said);
    return pid;
}

void DaemonApps::end(const std::string& bundleID) {
    auto found = appPids_.find(bundleID);
    if (found == appPids_.end()) {
        return;
    }
    pid_t pid = found->second;
    ::kill(pid, SIGTERM);
    // Polls up to 200 times with 10 milliseconds between, about two seconds, before SIGKILL and a
    // wait that blocks until the process is gone.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            reaped(pid);
            return;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    reaped(pid);
}

void DaemonApps::reaped(pid_t pid) {
    auto found = pidApps_.find(pid);
    if (found == pidApps_.end()) {
        return;
    }
    // Copied before the erase, which destroys the string that found points to. The phone is told
    // last, when the maps no longer hold the app.
    std::string bundleID = found->second;
    pidApps_.erase(found);
    appPids_.erase(bundleID);
    if (phone_) {
        phone_->appEnded(bundleID);
    }
}

void DaemonApps::reapChildren() {
    // Several children can end behind a single SIGCHLD, so it collects until waitpid gives 0 (the
    // rest still run) or -1 (no children are left).
    for (;;) {
        pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0) {
            return;
        }
        reaped(pid);
    }
}

void DaemonApps::refresh() {
    std::vector<PhoneAppInfo> installed;
    for (const auto& app : apps_->all()) {
        // System apps are left out of what the phone is told is installed.
        if (!app.isSystem) {
            installed.push_back(app.info());
        }
    }
    phone_->setInstalledApps(std::move(installed));
}

} // namespace obrisk::testbed
