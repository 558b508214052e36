// Programs the device runs as real processes of this machine: app_process, which starts the
// Linux-built agent host (a Java VM) with the class path the shell gave, mapped into the device's
// folder, and the device's framework classes after it (its bridge to the phone). They show in ps,
// pgrep and pkill like any process of the device, and end with the shell that started them.

#include "AdbProcesses.h"

#include "AdbCommandTable.h"
#include "AdbFileSystem.h"
#include "AdbNames.h"
#include "AdbPhoneThread.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk::testbed {

namespace fs = std::filesystem;

int AdbProcessTable::start(const std::string& package) {
    std::lock_guard lock(mutex_);
    return pids_[package] = nextPID_++;
}

std::optional<int> AdbProcessTable::stop(const std::string& package) {
    std::lock_guard lock(mutex_);
    auto found = pids_.find(package);
    if (found == pids_.end()) {
        return std::nullopt;
    }
    int pid = found->second;
    pids_.erase(found);
    return pid;
}

std::optional<int> AdbProcessTable::pidOf(const std::string& package) const {
    std::lock_guard lock(mutex_);
    auto found = pids_.find(package);
    return found == pids_.end() ? std::nullopt : std::optional(found->second);
}

bool AdbProcessTable::running(const std::string& package) const {
    std::lock_guard lock(mutex_);
    return pids_.contains(package);
}

std::optional<std::string> AdbProcessTable::packageWithPID(int pid) const {
    std::lock_guard lock(mutex_);
    for (const auto& [package, running] : pids_) {
        if (running == pid) {
            return package;
        }
    }
    return std::nullopt;
}

std::map<std::string, int> AdbProcessTable::apps() const {
    std::lock_guard lock(mutex_);
    return pids_;
}

void AdbProcessTable::addHost(HostProcess process) {
    std::lock_guard lock(mutex_);
    hostProcesses_[process.pid] = std::move(process);
}

void AdbProcessTable::removeHost(int pid) {
    std::lock_guard lock(mutex_);
    hostProcesses_.erase(pid);
}

std::vector<AdbProcessTable::HostProcess> AdbProcessTable::hostProcesses() const {
    std::lock_guard lock(mutex_);
    std::vector<HostProcess> list;
    for (const auto& [pid, process] : hostProcesses_) {
        list.push_back(process);
    }
    return list;
}

namespace {

fs::path adbdOwnFolder() {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path();
}

// A pipe both of whose ends close on exec unless dup2'd.
bool adbdPipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

// app_process <folder> <main class> [arguments]: the agent host with the mapped class path, until it
// ends or the shell's connection goes; its exit status.
int adbAppProcess(const AdbArgs& args, AdbShellIO& io, AdbProcessTable& processes, const AdbFileSystem& files,
                  const AdbHostProgramPlace& place) {
    const std::map<std::string, std::string>& environment = io.environment;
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
            if (auto host = files.hostPath(entry); host && fs::exists(*host)) {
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
                                  "-Dobrisk.device.socket=" + place.frameworkSocket.string(),
                                  "-Dobrisk.device.screen=" + place.screenName, args[2]};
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
    std::string folder = files.root().string();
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
    processes.addHost({pid, shown});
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
    processes.removeHost(pid);
    if (terminated) {
        return 124;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The signal an option of kill or pkill names ("-9", "-KILL", "-SIGKILL"), or none for any other
// word (pkill's own options are lowercase).
std::optional<int> adbSignalOption(std::string_view word) {
    if (word.size() < 2 || word.front() != '-') {
        return std::nullopt;
    }
    std::string_view name = word.substr(1);
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return name.size() <= 2 ? std::optional(std::stoi(std::string(name))) : std::nullopt;
    }
    if (name.starts_with("SIG")) {
        name.remove_prefix(3);
    }
    static const std::pair<std::string_view, int> names[] = {
        {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL}, {"USR1", SIGUSR1},
        {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"CONT", SIGCONT}, {"STOP", SIGSTOP},
    };
    for (const auto& [known, number] : names) {
        if (name == known) {
            return number;
        }
    }
    return std::nullopt;
}

int adbProcessCommand(const AdbArgs& args, AdbShellIO& io, AdbProcessTable& table, AdbPhoneThread& phone,
                      PhoneHost& host) {
    const std::string& name = args[0];
    struct DeviceProcess {
        int pid;
        std::string name, arguments;
        bool host; // a process of this machine, signalled for real
    };
    std::vector<DeviceProcess> processes{{1, "init", "/system/bin/init second_stage", false},
                                         {1000, "system_server", "system_server", false}};
    for (const auto& [package, pid] : table.apps()) {
        processes.push_back({pid, package, package, false});
    }
    for (const auto& process : table.hostProcesses()) {
        processes.push_back({process.pid, "app_process", process.arguments, true});
    }
    if (name == "ps") {
        // -o with a list of PID, NAME and ARGS columns, or the usual table; -p with a list of
        // process ids keeps only those.
        std::optional<std::string> columns;
        std::optional<std::set<int>> only;
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "-o") {
                columns = args[i + 1];
            } else if (args[i] == "-p") {
                only.emplace();
                std::istringstream list(args[i + 1]);
                for (std::string pid; std::getline(list, pid, ',');) {
                    only->insert(std::atoi(pid.c_str()));
                }
            }
        }
        if (only) {
            std::erase_if(processes,
                          [&](const DeviceProcess& process) { return !only->contains(process.pid); });
        }
        if (columns) {
            std::vector<std::string> names;
            std::istringstream list(*columns);
            for (std::string column; std::getline(list, column, ',');) {
                names.push_back(column);
            }
            auto row = [&](auto cell) {
                std::string line;
                for (std::size_t i = 0; i < names.size(); ++i) {
                    line += (i ? " " : "") + cell(names[i]);
                }
                io.out(line + "\n");
            };
            row([](const std::string& column) { return column; });
            for (const auto& process : processes) {
                row([&](const std::string& column) {
                    return column == "PID"    ? std::to_string(process.pid)
                           : column == "NAME" ? process.name
                                              : process.arguments;
                });
            }
            return 0;
        }
        io.out("USER           PID  PPID     VSZ    RSS WCHAN            ADDR S NAME\n");
        for (const auto& process : processes) {
            std::ostringstream row;
            row << std::left << std::setw(10)
                << (process.pid < 10'000 && !process.host ? "system" : "u0_a100") << std::right
                << std::setw(9) << process.pid << std::setw(6) << (process.pid == 1 ? 0 : 1)
                << "  123456   7890 0                   0 S " << process.name << "\n";
            io.out(row.str());
        }
        return 0;
    }
    // Options, then the pattern ("--" ends the options).
    std::string pattern;
    bool full = false, exact = name == "pidof";
    int signal = SIGTERM;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--") {
            pattern = i + 1 < args.size() ? args[i + 1] : "";
            break;
        }
        if (std::optional<int> named = adbSignalOption(args[i]);
            named && name != "pgrep" && pattern.empty()) {
            signal = *named;
            continue;
        }
        if (args[i].starts_with("-") && args[i].size() > 1 && name != "kill") {
            full = full || args[i].find('f') != std::string::npos;
            exact = exact || args[i].find('x') != std::string::npos;
            continue;
        }
        pattern = args[i];
        if (name != "kill") {
            break;
        }
    }
    // pgrep and pkill take an extended regular expression, as the phone's own do.
    std::optional<std::regex> expression;
    if (name == "pgrep" || name == "pkill") {
        try {
            expression.emplace(pattern, std::regex::extended);
        } catch (const std::regex_error&) {
            io.err(name + ": bad regex '" + pattern + "'\n");
            return 2;
        }
    }
    std::vector<DeviceProcess> matched;
    for (const auto& process : processes) {
        const std::string& text = full ? process.arguments : process.name;
        bool hit = name == "kill" ? std::to_string(process.pid) == pattern
                   : !expression  ? text == pattern
                   : exact        ? std::regex_match(text, *expression)
                                  : std::regex_search(text, *expression);
        // The system's own processes are only looked up (pidof), never signalled or listed by
        // pgrep's patterns.
        if (hit && (process.host || process.pid >= 10'000 || name == "pidof")) {
            matched.push_back(process);
        }
    }
    if (name == "pidof" || name == "pgrep") {
        std::string line;
        for (const auto& process : matched) {
            line += (line.empty() || name == "pgrep" ? "" : " ") + std::to_string(process.pid) +
                    (name == "pgrep" ? "\n" : "");
        }
        io.out(name == "pidof" && !line.empty() ? line + "\n" : line);
        return matched.empty() ? 1 : 0;
    }
    for (const auto& process : matched) {
        if (process.host) {
            ::kill(process.pid, signal);
        } else {
            phone.onPhone([&host, bundle = adbBundleOf(process.name)](Phone&) { host.stopApp(bundle); });
        }
    }
    if (name == "kill" && matched.empty()) {
        io.err("kill: " + pattern + ": No such process\n");
    }
    return matched.empty() ? 1 : 0;
}

} // namespace

void adbAddProcessCommands(AdbCommandTable& commands, AdbProcessTable& processes, AdbPhoneThread& phone,
                           PhoneHost& host, const AdbFileSystem& files, AdbHostProgramPlace place) {
    commands.add("app_process",
                 [&processes, &files, place](const AdbArgs& args, const std::string&, AdbShellIO& io)
                     -> std::optional<int> { return adbAppProcess(args, io, processes, files, place); });
    for (const char* name : {"ps", "pidof", "pgrep", "pkill", "kill"}) {
        commands.add(name,
                     [&processes, &phone, &host](const AdbArgs& args, const std::string&,
                                                 AdbShellIO& io) -> std::optional<int> {
                         return adbProcessCommand(args, io, processes, phone, host);
                     });
    }
}

} // namespace obrisk::testbed
