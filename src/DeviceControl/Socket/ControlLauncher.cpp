#include "DeviceControl/Socket/ControlLauncher.h"

#include "Runtime/Environment.h"

#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Clock.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace obrisk::ControlLauncher {

namespace {

constexpr std::string_view appVariable = "OBRISK_DEVICES_APP";
constexpr std::string_view appName = "ObriskDevices";

// Starts the program detached: a first child makes a new session and forks the program, then
// exits at once, so the program is never left as our zombie and keeps running after we end.
// Only async-signal-safe calls happen between fork and exec; everything is prepared before.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const Environment& environment) {
    std::vector<std::string> pairs;
    for (const auto& [name, value] : environment) {
        pairs.push_back(name + "=" + value);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& pair : pairs) {
        envp.push_back(pair.data());
    }
    envp.push_back(nullptr);

    // The program's exec failure comes back through this pipe; a clean exec just closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    pid_t first = ::fork();
    if (first < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (first == 0) {
        ::close(report[0]);
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) {
                ::close(null);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        pid_t second = ::fork();
        if (second == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            int error = errno;
            [[maybe_unused]] auto ignored = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(second < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) { }
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

bool exists(const std::string& path) {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

} // namespace

Environment processEnvironment() {
    return obrisk::processEnvironment();
}

std::string ownFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        executable = std::filesystem::absolute(program_invocation_name, error);
    }
    auto resolved = std::filesystem::weakly_canonical(executable, error);
    return (error ? executable : resolved).parent_path().string();
}

std::optional<std::string> findApp(const Environment& environment) {
    std::vector<std::string> candidates;
    if (auto given = environment.find(std::string(appVariable)); given != environment.end()) {
        candidates.push_back(given->second);
    }
    candidates.push_back(ownFolder() + "/" + std::string(appName));
    for (const auto& candidate : candidates) {
        if (exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Environment appEnvironment(const Environment& environment) {
    Environment result = environment;
    result.erase(std::string(appVariable));
    return result;
}

int launchAndConnect(std::string_view path, std::chrono::milliseconds patience,
                     const Environment& environment, Clock& clock) {
    auto app = findApp(environment);
    if (!app || !spawnDetached(*app, {"--agent"}, appEnvironment(environment))) {
        return -1;
    }
    auto deadline = clock.now() + patience;
    while (clock.now() < deadline) {
        if (int descriptor = ControlSocket::connect(path); descriptor >= 0) {
            return descriptor;
        }
        clock.sleepFor(std::chrono::milliseconds(20));
    }
    return -1;
}

int launchAndConnect(std::string_view path, std::chrono::milliseconds patience) {
    return launchAndConnect(path, patience, processEnvironment(), Clock::live());
}

} // namespace obrisk::ControlLauncher
