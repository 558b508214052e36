/*
 * Starts a device's daemon as a child process, waits until it answers calls, and stops it again
 * through its socket. TestbedBoot keeps no state: whether a device runs is asked of
 * TestbedDeviceSet each time. TestbedHarness adds ownership on top: it creates and seeds devices
 * in a private set, remembers the process id of each boot, and in its destructor shuts the devices
 * down, reaps the children and removes the launchd stores. A caller that uses TestbedBoot::boot()
 * directly takes over the returned child and has to reap it.
 */
#include "TestbedBoot.h"

#include "TestbedData.h"

#include "Platform/Simulator/TestbedClient.h"
#include "Runtime/ChildStrings.h"
#include "Runtime/Environment.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// A connection alone doesn't count as booted; the daemon must answer a call without an error.
// Early in a boot connecting can throw, which here just means "not yet".
bool bootServes(const TestbedDevice& device) {
    try {
        auto client = TestbedClient::connect(device.socket());
        return !client->call(TestbedCalls::Frontmost{}, 5s).error;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

fs::path TestbedBoot::programFolder() {
    // Only an absolute path is accepted; an empty or relative value is ignored and the
    // executable's own folder is used.
    if (const char* folder = std::getenv("OBRISK_TESTBED_BIN"); folder && *folder == '/') {
        return folder;
    }
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    fs::path folder = self.parent_path();
    // Tests run from <build>/tests; the programs live in <build>/bin.
    if (!fs::exists(folder / "testbed-simulatord", error) &&
        fs::exists(folder.parent_path() / "bin" / "testbed-simulatord", error)) {
        return folder.parent_path() / "bin";
    }
    return folder;
}

int TestbedBoot::boot(const TestbedDeviceSet& set, const TestbedDevice& device,
                      std::chrono::milliseconds within) {
    // 0 tells the caller that no child was started, so there is no process to wait for or kill.
    if (TestbedDeviceSet::daemonRunning(device)) {
        return 0;
    }
    fs::path daemon = programFolder() / "testbed-simulatord";
    fs::path output = device.folder / "daemon.out";
    std::vector<std::string> arguments{daemon.string(),
                                       "--set",
                                       set.folder().string(),
                                       "--udid",
                                       device.udid,
                                       "--app-program",
                                       (programFolder() / "testbed-simapp").string()};
    // argv points into the strings of `arguments`, so that vector must be complete before this
    // loop and stay unchanged until the spawn. posix_spawn also needs the closing null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The daemon's toolkit keeps its runtime files in XDG_RUNTIME_DIR and, where none is set (a
    // service or a test run), makes a folder of its own in /tmp that no one removes; it then gets
    // one in the device's folder, beside its log, which goes with the device.
    auto environment = processEnvironment();
    // operator[] adds an empty entry when the variable is unset, so this one test covers an unset,
    // an empty and a relative value.
    if (std::string& runtime = environment["XDG_RUNTIME_DIR"]; !runtime.starts_with('/')) {
        runtime = (device.folder / "runtime").string();
        std::error_code ignored;
        fs::create_directories(runtime, ignored);
        fs::permissions(runtime, fs::perms::owner_all, ignored);
    }
    ChildStrings envp = ChildStrings::environment(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncated at each boot, so the file holds only this daemon's words when they are read for
    // the error below. The order matters: output 1 is opened first, then 2 is made a copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits the caller's signal mask; with SIGTERM blocked there, the daemon would
    // never receive it. The new session keeps a terminal's Ctrl-C for the caller from reaching the
    // daemon. Both settings take effect only through the flags.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // posix_spawn returns the error number itself and needn't set errno, hence strerror(failed).
    int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.terminated());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        throw std::runtime_error(daemon.string() + " couldn't start: " + std::strerror(failed));
    }
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Looks for an exit before probing, so a daemon that fails early is reported at once with
        // its output, not after the full wait. Any exit at this point counts as a failed boot,
        // even with status 0. The call also reaps the child.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::string said = readWholeFile(output).value_or("");
            throw std::runtime_error("The simulator didn't boot: " +
                                     (said.empty() ? "it exited at once." : said));
        }
        if (bootServes(device)) {
            return pid;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been killed and reaped by now, so a boot that throws leaves no process behind.
    throw std::runtime_error("The simulator didn't finish booting in time.");
}

bool TestbedBoot::shutdown(const TestbedDevice& device, std::chrono::milliseconds within) {
    if (!TestbedDeviceSet::daemonRunning(device)) {
        return true;
    }
    try {
        // Errors are ignored because the connection may break while the daemon goes down. The loop
        // below decides the result by whether the daemon still runs.
        TestbedClient::connect(device.socket())->call(TestbedCalls::Shutdown{}, within);
    } catch (const std::exception&) { }
    auto deadline = std::chrono::steady_clock::now() + within;
    while (TestbedDeviceSet::daemonRunning(device)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The set lives inside folder_, which is declared first and therefore destroyed last.
TestbedHarness::TestbedHarness() : folder_("testbed-devices") {
    set_ = std::make_unique<TestbedDeviceSet>(folder_.path() / "Devices");
}

TestbedHarness::~TestbedHarness() {
    for (auto& [device, pid] : booted_) {
        // A pid of 0 stands for a device that was already running when boot() was called: it is
        // asked to shut down but is no child to kill or wait for.
        if (!TestbedBoot::shutdown(device, 10s) && pid > 0) {
            ::kill(pid, SIGKILL);
        }
        if (pid > 0) {
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(TestbedBoot::launchdStoreFolder(device.udid), ignored);
    }
    // Devices that a tool booted in this set go down too, and each device's launchd store, which
    // a booted device keeps outside the set as a runtime does, goes with the set.
    for (const auto& device : set_->devices()) {
        // Devices handled by the loop above come up again here; shutdown() returns at once for one
        // that no longer runs.
        TestbedBoot::shutdown(device, 10s);
        std::error_code ignored;
        fs::remove_all(TestbedBoot::launchdStoreFolder(device.udid), ignored);
    }
}

TestbedDevice TestbedHarness::create(const std::string& name, const std::string& runtime) {
    TestbedDevice device = set_->create(name, TestbedDeviceSet::defaultDeviceType, runtime);
    TestbedData::seed(device);
    return device;
}

TestbedDevice TestbedHarness::boot(const TestbedDevice& device) {
    int pid = TestbedBoot::boot(*set_, device);
    // Recorded even when the pid is 0, so the destructor shuts this device down as well.
    booted_.emplace_back(device, pid);
    // Looks the device up again, so the caller gets the set's present record and not the copy from
    // before the boot.
    return *set_->device(device.udid);
}

TestbedDevice TestbedHarness::bootNew(const std::string& name) {
    return boot(create(name));
}

fs::path TestbedHarness::developerFolder() {
    // With the programs in /build/bin this gives /build/testbed/Developer.
    return TestbedBoot::programFolder().parent_path() / "testbed" / "Developer";
}

std::filesystem::path TestbedBoot::launchdStoreFolder(const std::string& udid) {
    const char* root = std::getenv("OBRISK_SIMULATOR_STORE_ROOT");
    // An empty variable counts as unset; otherwise the store would land at a path relative to the
    // working directory.
    return std::filesystem::path(root && *root ? root : "/var/tmp") /
           ("com.apple.CoreSimulator.SimDevice." + udid);
}

// Only returns the variables; the caller passes them on to its child. OBRISK_TESTBED_BIN hands
// over the folder found here, because a child started from elsewhere would search beside its own
// executable.
std::map<std::string, std::string> TestbedHarness::environment() const {
    return {
        {"OBRISK_TESTBED_DEVICES", set_->folder().string()},
        {"OBRISK_XCRUN", (developerFolder() / "usr" / "bin" / "xcrun").string()},
        {"OBRISK_DEVELOPER_DIR", developerFolder().string()},
        {"OBRISK_TESTBED_BIN", TestbedBoot::programFolder().string()},
    };
}

} // namespace obrisk::testbed
