/*
 * Starts the network demo as a child process, taps it with SIGUSR1 and ends it with SIGTERM. A
 * NetDemoProcess owns one child: moving hands the pid on, and destruction ends and reaps it. A
 * pid_ of -1 marks an object that owns nothing.
 */
#include "NetDemoProcess.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

fs::path NetDemoProcess::program() {
    std::error_code error;
    return fs::canonical("/proc/self/exe", error).parent_path() / "testbed-netdemo";
}

int testbedSpawn(std::vector<std::string> argv, std::vector<std::string> envp, bool holdTaps, pid_t& pid) {
    std::vector<char*> argp, envs;
    for (auto& text : argv) {
        argp.push_back(text.data());
    }
    argp.push_back(nullptr);
    for (auto& text : envp) {
        envs.push_back(text.data());
    }
    envs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t held;
    sigemptyset(&held);
    // A blocked signal stays pending, so a tap sent before the child is ready for it waits instead
    // of killing it by SIGUSR1's default action.
    if (holdTaps) {
        sigaddset(&held, SIGUSR1);
    }
    posix_spawnattr_setsigmask(&attributes, &held);
    // With no group set, the child leads a new process group, so a Ctrl+C in the terminal doesn't
    // reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const int failed = posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed;
}

std::optional<NetDemoProcess> NetDemoProcess::start(const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& environment) {
    std::vector<std::string> argv{program().string(), "--bundle", bundleID, "--name", displayName};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = 0;
    if (testbedSpawn(std::move(argv), environment, true, pid) != 0) {
        return std::nullopt;
    }
    return NetDemoProcess(pid);
}

NetDemoProcess::NetDemoProcess(NetDemoProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) { }

NetDemoProcess& NetDemoProcess::operator=(NetDemoProcess&& other) noexcept {
    if (this != &other) {
        end();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

NetDemoProcess::~NetDemoProcess() {
    end();
}

void NetDemoProcess::tap() const {
    // The guard matters: kill with -1 would signal every process the caller may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGUSR1);
    }
}

void NetDemoProcess::end() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // Waits up to about two seconds (200 times 10 ms). Once waitpid has reaped the child, the call
    // below returns -1, not 0, and SIGKILL is skipped.
    for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

} // namespace obrisk::testbed
