// Programs the device runs as real processes of this machine: app_process, which starts the
// Linux-built agent host (a Java VM) with the class path the shell gave, mapped into the device's
// folder, and the device's framework classes after it (its bridge to the phone). They show in ps, pgrep and
// pkill like any process of the device, and end with the shell that started them.

#include "AdbDeviceImpl.h"

#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

fs::path adbdOwnFolder() {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path();
}

// A pipe both of whose ends close on exec unless dup2'd.
bool adbdPipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

} // namespace

std::vector<AdbDevice::State::HostProcess> AdbDevice::State::hostProcessList() {
    std::lock_guard lock(mutex);
    std::vector<HostProcess> list;
    for (const auto& [pid, process] : hostProcesses) {
        list.push_back(process);
    }
    return list;
}

int AdbDevice::State::appProcess(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& environment, AdbShellIO& io) {
    // app_process <folder> <main class> [arguments ...]
    if (args.size() < 3) {
        io.err("usage: app_process [java-options] cmd-dir start-class-name [options]\n");
        return 1;
    }
    auto classPath = environment.find("CLASSPATH");
    std::vector<fs::path> entries;
    if (classPath != environment.end()) {
        std::string_view rest = classPath->second;
        while (!rest.empty()) {
            std::size_t end = rest.find(':');
            std::string entry(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (auto host = hostPath(entry); host && fs::exists(*host)) {
                entries.push_back(*host);
            }
        }
    }
    if (entries.empty()) {
        io.err("Error: Could not find or load main class " + args[2] + "\n");
        return 1;
    }
    fs::path bin = adbdOwnFolder();
    std::string hostClassPath;
    for (const auto& entry : entries) {
        hostClassPath += entry.string() + ":";
    }
    // The device's own framework: the bridge through which the agent sees and drives the phone.
    hostClassPath += (bin / "testbed-android-framework.jar").string();
    std::vector<std::string> argv{(bin / "obrisk-agent-host").string(),
                                  "-Djava.library.path=" + entries.front().parent_path().string(),
                                  "-Dobrisk.device.socket=" + frameworkSocketPath().string(),
                                  "-Dobrisk.device.screen=/obrisk-testbed-adb-" + options.serial, args[2]};
    argv.insert(argv.end(), args.begin() + 3, args.end());
    std::vector<std::string> variables;
    // The device's own sanitizer settings must not reach the VM, which handles its own faults.
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "CLASSPATH=", 10) != 0 && std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
            variables.emplace_back(*entry);
        }
    }
    variables.push_back("CLASSPATH=" + hostClassPath);
    variables.push_back("ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler="
                        "1:detect_leaks=0");
    std::vector<char*> argvPointers, environmentPointers;
    for (auto& text : argv) {
        argvPointers.push_back(text.data());
    }
    argvPointers.push_back(nullptr);
    for (auto& text : variables) {
        environmentPointers.push_back(text.data());
    }
    environmentPointers.push_back(nullptr);

    int output[2], errors[2];
    if (!adbdPipe(output)) {
        io.err("app_process: out of descriptors\n");
        return 1;
    }
    if (!adbdPipe(errors)) {
        ::close(output[0]);
        ::close(output[1]);
        io.err("app_process: out of descriptors\n");
        return 1;
    }
    std::string folder = options.root.string();
    int input = io.inFd;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // the device's processes end with the device
        ::dup2(output[1], STDOUT_FILENO);
        // Its own stream: the VM's warnings must never mix into what the program writes.
        ::dup2(errors[1], STDERR_FILENO);
        ::dup2(input >= 0 ? input : ::open("/dev/null", O_RDONLY), STDIN_FILENO);
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(errors[1]);
    if (pid < 0) {
        ::close(output[0]);
        ::close(errors[0]);
        io.err("app_process: cannot start\n");
        return 1;
    }
    std::string shown = "app_process";
    for (std::size_t i = 1; i < args.size(); ++i) {
        shown += " " + args[i];
    }
    {
        std::lock_guard lock(mutex);
        hostProcesses[pid] = HostProcess{pid, shown};
    }
    // Standard output and error as they come, until both end or the shell's connection goes. A
    // time limit sends SIGTERM when it passes and SIGKILL its kill time later.
    const auto started = std::chrono::steady_clock::now();
    bool terminated = false, killed = false;
    auto enforceLimit = [&] {
        if (io.limitSeconds <= 0) {
            return;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!terminated && elapsed >= io.limitSeconds) {
            ::kill(pid, SIGTERM);
            terminated = true;
        }
        if (!killed && elapsed >= io.limitSeconds + io.killSeconds) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    };
    pollfd streams[2]{{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        enforceLimit();
        bool wrote = false;
        if (::poll(streams, 2, 100) > 0) {
            for (int which = 0; which < 2; ++which) {
                if (streams[which].fd < 0 || streams[which].revents == 0) {
                    continue;
                }
                char buffer[4096];
                ssize_t got = ::read(streams[which].fd, buffer, sizeof buffer);
                if (got > 0) {
                    (which == 0 ? io.out : io.err)(std::string_view(buffer, static_cast<std::size_t>(got)));
                    wrote = true;
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ::close(streams[which].fd);
                    streams[which].fd = -1;
                }
            }
        }
        if (!wrote && (streams[0].fd >= 0 || streams[1].fd >= 0) && io.gone()) {
            ::kill(pid, SIGHUP); // the shell's connection is gone: so is its foreground job
            break;
        }
    }
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0) {
            ::close(stream.fd);
        }
    }
    int status = 0;
    // A job told to hang up gets two seconds before it is killed.
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited == 200) {
            ::kill(pid, SIGKILL);
        }
        enforceLimit();
        ::usleep(10'000);
    }
    {
        std::lock_guard lock(mutex);
        hostProcesses.erase(pid);
    }
    if (terminated) {
        return 124;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace obrisk::testbed
