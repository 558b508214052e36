#include "App/Performance/ProcPerformanceMemory.h"

#include "DeviceControl/Protocol/ControlPerformance.h"
#include "DeviceManagement/EmulatorConsole.h"
#include "Runtime/Offload.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/ProcStat.h"
#include "Runtime/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>

namespace obrisk {

namespace {

// A sample reads a few files of every process on the machine: straight from the descriptor, as a
// stream's buffers and locale cost more than the read itself. The kernel writes each of these files
// out whole for one read that has room for it, so a read that comes back short has given all there
// is, and the read that would find the end is not made. Nothing for a process that has gone.
std::string readProcFile(int folder, const char* path) {
    std::string text;
    OwnedDescriptor file(::openat(folder, path, O_RDONLY | O_CLOEXEC));
    if (!file) {
        return text;
    }
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < sizeof buffer) {
            return text;
        }
    }
}

std::string readProcFile(const std::string& path) {
    return readProcFile(AT_FDCWD, path.c_str());
}

template <class T>
std::optional<T> procNumber(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The name between the first "(" and the last ")" of a stat line; the name may hold either.
std::string_view statName(std::string_view stat) {
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    return open == std::string_view::npos || close == std::string_view::npos || close < open
               ? std::string_view()
               : stat.substr(open + 1, close - open - 1);
}

std::string_view fileName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A command line as the listing gives it: the arguments joined by spaces.
std::string commandLine(int folder, const std::string& base) {
    std::string command = readProcFile(folder, (base + "cmdline").c_str());
    while (!command.empty() && command.back() == '\0') {
        command.pop_back();
    }
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

// When a process started and what it runs: what tells a process that still runs a runtime from a
// pid the kernel has since given to another.
struct Identity {
    std::uint64_t start = 0;
    std::string command;
};

std::optional<Identity> identity(std::int32_t pid) {
    const std::string base = "/proc/" + std::to_string(pid) + "/";
    std::string stat = readProcFile(base + "stat");
    std::vector<std::string_view> fields = procStatFields(stat);
    auto start = fields.size() > 19 ? procNumber<std::uint64_t>(fields[19]) : std::nullopt;
    if (!start) {
        return std::nullopt;
    }
    return Identity{*start, commandLine(AT_FDCWD, base)};
}

// The status file writes a backslash and a newline in a name as escapes.
std::string statusName(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == 'n')) {
            name += text[++i] == 'n' ? '\n' : '\\';
        } else {
            name += text[i];
        }
    }
    return name;
}

// The pids a children file lists, separated by spaces.
void pushChildren(std::string_view text, std::vector<std::int32_t>& into) {
    for (std::string_view word : text::words(text)) {
        if (auto pid = procNumber<std::int32_t>(word)) {
            into.push_back(*pid);
        }
    }
}

} // namespace

ProcPerformanceMemory::ProcPerformanceMemory(Clock& clock, pid_t app) : clock_(clock), app_(app) { }

std::vector<ProcPerformanceMemory::Entry> ProcPerformanceMemory::listing() {
    std::vector<Entry> entries;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return entries;
    }
    // Paths are taken from the open /proc, and a kernel thread, which has no command line, is not
    // asked for one: on a machine of many cores most of the listing is kernel threads.
    const int folder = ::dirfd(proc);
    constexpr unsigned long kernelThread = 0x00200000; // the kernel's PF_KTHREAD process flag
    while (dirent* item = ::readdir(proc)) {
        auto pid = procNumber<std::int32_t>(item->d_name);
        if (!pid) {
            continue;
        }
        const std::string base = std::string(item->d_name) + "/";
        std::string stat = readProcFile(folder, (base + "stat").c_str());
        std::vector<std::string_view> fields = procStatFields(stat);
        auto parent = fields.size() > 1 ? procNumber<std::int32_t>(fields[1]) : std::nullopt;
        if (!parent) {
            continue; // gone between the listing and the read
        }
        auto flags = fields.size() > 6 ? procNumber<unsigned long>(fields[6]) : std::nullopt;
        std::string command;
        if (!flags || (*flags & kernelThread) == 0) {
            command = commandLine(folder, base);
        }
        std::string name(statName(stat));
        if (command.empty()) {
            command = "[" + name + "]";
        }
        entries.push_back(Entry{*pid, *parent, std::move(command), std::move(name)});
    }
    ::closedir(proc);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
    return entries;
}

std::set<std::int32_t> ProcPerformanceMemory::descendants(std::int32_t root,
                                                          const std::vector<Entry>& entries) {
    std::map<std::int32_t, std::vector<std::int32_t>> children;
    for (const Entry& entry : entries) {
        children[entry.parent].push_back(entry.pid);
    }
    std::set<std::int32_t> found;
    std::vector<std::int32_t> stack{root};
    while (!stack.empty()) {
        std::int32_t pid = stack.back();
        stack.pop_back();
        if (!found.insert(pid).second) {
            continue;
        }
        if (auto below = children.find(pid); below != children.end()) {
            stack.insert(stack.end(), below->second.begin(), below->second.end());
        }
    }
    return found;
}

std::optional<std::int32_t> ProcPerformanceMemory::simulatorRoot(std::string_view udid,
                                                                 const std::vector<Entry>& entries) {
    auto uuid = canonicalUUID(udid);
    if (!uuid) {
        return std::nullopt;
    }
    const std::string bootstrap = "/" + *uuid + "/data/var/run/launchd_bootstrap.plist";
    std::optional<std::int32_t> root;
    int matches = 0;
    for (const Entry& entry : entries) {
        // Only the two programs' command lines are split into words.
        constexpr std::string_view space = " \t\n\r\v\f";
        const std::string_view command = entry.command;
        const std::size_t first = command.find_first_not_of(space);
        if (first == std::string_view::npos) {
            continue;
        }
        const std::string_view program =
            fileName(command.substr(first, command.find_first_of(space, first) - first));
        if (program != "launchd_sim" && program != "testbed-simulatord") {
            continue;
        }
        std::vector<std::string_view> words = text::words(command);
        bool qualifies = false;
        if (program == "launchd_sim") {
            qualifies = std::any_of(words.begin() + 1, words.end(),
                                    [&](std::string_view word) { return word.ends_with(bootstrap); });
        } else if (program == "testbed-simulatord") {
            for (std::size_t i = 1; i + 1 < words.size(); ++i) {
                if (words[i] == "--udid") {
                    qualifies = canonicalUUID(words[i + 1]) == uuid;
                    break;
                }
            }
        }
        if (qualifies) {
            root = entry.pid;
            ++matches;
        }
    }
    return matches == 1 ? root : std::nullopt;
}

std::optional<std::int32_t>
ProcPerformanceMemory::emulatorProcess(std::string_view serial, const std::vector<Entry>& entries,
                                       const std::function<bool(std::int32_t pid)>& onThisNetwork) {
    // The same rule as every other finder of an emulator's process, over the same "pid command" lines.
    std::string listing;
    for (const Entry& entry : entries) {
        listing += std::to_string(entry.pid) + " " + entry.command + "\n";
    }
    return emulatorProcessID(serial, listing, onThisNetwork);
}

std::set<std::int32_t> ProcPerformanceMemory::runtimeOf(const AgentTarget& row,
                                                        const std::vector<Entry>& entries) {
    if (row.record.state != ControlDeviceState::ready) {
        return {};
    }
    if (row.record.kind == ControlDeviceKind::simulator) {
        auto root = simulatorRoot(row.deviceID, entries);
        return root ? descendants(*root, entries) : std::set<std::int32_t>{};
    }
    if (row.record.kind == ControlDeviceKind::emulator) {
        auto pid = emulatorProcess(row.deviceID, entries, sharesThisNetwork);
        return pid ? std::set<std::int32_t>{*pid} : std::set<std::int32_t>{};
    }
    return {};
}

std::optional<ProcPerformanceMemory::Status> ProcPerformanceMemory::status(std::int32_t pid) {
    const std::string text = readProcFile("/proc/" + std::to_string(pid) + "/status");
    if (text.empty()) {
        return std::nullopt;
    }
    Status status;
    std::uint64_t kilobytes = 0;
    bool measured = false;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with("Name:")) {
            std::string_view name = line.substr(5);
            status.name = statusName(name.substr(std::min(name.find_first_not_of('\t'), name.size())));
            continue;
        }
        if (line.starts_with("Threads:")) {
            auto words = text::words(line.substr(8));
            status.threads = words.empty() ? 0 : procNumber<int>(words[0]).value_or(0);
            continue;
        }
        for (std::string_view key : {"RssAnon:", "RssShmem:", "VmSwap:"}) {
            if (line.starts_with(key)) {
                auto words = text::words(line.substr(key.size()));
                if (auto value = words.empty() ? std::nullopt : procNumber<std::uint64_t>(words[0])) {
                    kilobytes += *value;
                    measured = true;
                }
            }
        }
    }
    if (measured) {
        status.bytes = kilobytes * 1024;
    }
    return status;
}

std::optional<std::uint64_t> ProcPerformanceMemory::footprint(std::int32_t pid) {
    std::optional<Status> read = status(pid);
    return read ? read->bytes : std::nullopt;
}

std::map<std::int32_t, ProcPerformanceMemory::Status>
ProcPerformanceMemory::tree(std::int32_t root, const std::map<std::int32_t, Status>& apart) {
    std::map<std::int32_t, Status> found;
    std::vector<std::int32_t> stack{root};
    while (!stack.empty()) {
        const std::int32_t pid = stack.back();
        stack.pop_back();
        if (found.contains(pid) || apart.contains(pid)) {
            continue;
        }
        std::optional<Status> read = status(pid);
        if (!read) {
            continue;
        }
        const int threads = read->threads;
        found.emplace(pid, std::move(*read));
        // A child is listed under the thread that made it; a process of one thread has only the one.
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
        if (threads == 1) {
            pushChildren(readProcFile(tasks + std::to_string(pid) + "/children"), stack);
            continue;
        }
        DIR* folder = ::opendir(tasks.c_str());
        if (!folder) {
            continue;
        }
        while (dirent* item = ::readdir(folder)) {
            if (procNumber<std::int32_t>(item->d_name)) {
                pushChildren(readProcFile(::dirfd(folder), (std::string(item->d_name) + "/children").c_str()),
                             stack);
            }
        }
        ::closedir(folder);
    }
    return found;
}

std::optional<std::int32_t> ProcPerformanceMemory::runtimeRoot(const AgentTarget& row, RootMemory& memory) {
    const ControlDeviceKind kind = row.record.kind;
    if (row.record.state != ControlDeviceState::ready ||
        (kind != ControlDeviceKind::simulator && kind != ControlDeviceKind::emulator)) {
        return std::nullopt;
    }
    std::lock_guard lock(memory.mutex);
    if (memory.root && memory.root->kind == kind && memory.root->deviceID == row.deviceID) {
        std::optional<Identity> now = identity(memory.root->pid);
        if (now && now->start == memory.root->start && now->command == memory.root->command) {
            return memory.root->pid;
        }
    }
    memory.root.reset();
    const std::vector<Entry> entries = listing();
    std::optional<std::int32_t> pid = kind == ControlDeviceKind::simulator
                                          ? simulatorRoot(row.deviceID, entries)
                                          : emulatorProcess(row.deviceID, entries, sharesThisNetwork);
    if (!pid) {
        return std::nullopt;
    }
    if (std::optional<Identity> found = identity(*pid)) {
        memory.root = KnownRoot{kind, row.deviceID, *pid, found->start, std::move(found->command)};
    }
    return pid;
}

std::optional<ProcPerformanceMemory::Counters> ProcPerformanceMemory::counters(std::int32_t pid,
                                                                               const Clock& clock) {
    std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string_view> fields = procStatFields(stat);
    // After the name: state is field 3, utime 14, stime 15 and starttime 22 of the whole line.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") {
        return std::nullopt;
    }
    auto user = procNumber<std::uint64_t>(fields[11]);
    auto system = procNumber<std::uint64_t>(fields[12]);
    auto start = procNumber<std::uint64_t>(fields[19]);
    auto bytes = footprint(pid);
    if (!user || !system || !start || !bytes) {
        return std::nullopt;
    }
    return Counters{*start, *user + *system, clock.now(), *bytes};
}

HostProcesses ProcPerformanceMemory::hostProcesses(const Clock& clock) {
    HostProcesses processes;
    processes.runtime = [](DeviceKind kind,
                           const std::string& deviceID) -> std::optional<std::set<std::int32_t>> {
        std::vector<Entry> entries = listing();
        if (entries.empty()) {
            return std::nullopt; // no /proc to read: keep what was known
        }
        if (kind == DeviceKind::simulator) {
            std::optional<std::int32_t> root = simulatorRoot(deviceID, entries);
            return root ? descendants(*root, entries) : std::set<std::int32_t>{};
        }
        if (kind == DeviceKind::emulator) {
            std::optional<std::int32_t> pid = emulatorProcess(deviceID, entries, sharesThisNetwork);
            return pid ? std::set<std::int32_t>{*pid} : std::set<std::int32_t>{};
        }
        return std::set<std::int32_t>{};
    };
    processes.counters = [&clock](std::int32_t pid) -> std::optional<ProcessCounters> {
        std::optional<Counters> read = counters(pid, clock);
        if (!read) {
            return std::nullopt;
        }
        static const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        return ProcessCounters{read->start, static_cast<double>(read->cpuTicks) / ticksPerSecond,
                               std::chrono::duration<double>(read->readAt.time_since_epoch()).count(),
                               read->bytes};
    };
    return processes;
}

std::string ProcPerformanceMemory::processName(std::int32_t pid) {
    std::string name = readProcFile("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name.empty() ? "Process " + std::to_string(pid) : name;
}

std::optional<double> ProcPerformanceMemory::cpuPercent(const Counters& earlier, const Counters& later) {
    if (earlier.start != later.start || later.readAt <= earlier.readAt || later.cpuTicks < earlier.cpuTicks) {
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(later.readAt - earlier.readAt).count();
    const double cpuSeconds = double(later.cpuTicks - earlier.cpuTicks) / double(::sysconf(_SC_CLK_TCK));
    return cpuSeconds * 100 / seconds;
}

PerformanceMemory::Group ProcPerformanceMemory::sorted(std::vector<Process> processes) {
    std::sort(processes.begin(), processes.end(), [](const Process& a, const Process& b) {
        const std::uint64_t left = a.bytes.value_or(0), right = b.bytes.value_or(0);
        return left != right ? left > right : a.id > b.id;
    });
    return Group{std::move(processes)};
}

std::map<std::string, std::set<std::int32_t>>
ProcPerformanceMemory::exclusiveRuntimes(const std::map<std::string, std::set<std::int32_t>>& runtimes,
                                         std::int32_t app) {
    std::map<std::int32_t, int> owners;
    for (const auto& [id, pids] : runtimes) {
        for (std::int32_t pid : pids) {
            ++owners[pid];
        }
    }
    std::map<std::string, std::set<std::int32_t>> exclusive;
    for (const auto& [id, pids] : runtimes) {
        if (std::all_of(pids.begin(), pids.end(),
                        [&](std::int32_t pid) { return pid != app && owners[pid] == 1; })) {
            exclusive.emplace(id, pids);
        }
    }
    return exclusive;
}

boost::asio::awaitable<PerformanceMemory::Sample> ProcPerformanceMemory::sample(AgentTarget row) {
    auto result = std::make_shared<Sample>();
    const std::int32_t app = app_;
    // The job is named before it is awaited: a lambda temporary inside co_await is destroyed twice by
    // the compiler's coroutine code.
    std::function<void()> job = [result, row, app, roots = roots_] {
        std::map<std::int32_t, Status> runtime;
        if (std::optional<std::int32_t> root = runtimeRoot(row, *roots)) {
            if (row.record.kind == ControlDeviceKind::simulator) {
                runtime = tree(*root);
            } else if (std::optional<Status> read = status(*root)) {
                runtime.emplace(*root, std::move(*read));
            }
        }
        // A runtime the app started is not read twice.
        std::map<std::int32_t, Status> below = tree(app, runtime);
        auto measured = [](const std::map<std::int32_t, Status>& statuses) {
            std::vector<Process> processes;
            for (const auto& [pid, read] : statuses) {
                processes.push_back(Process{pid,
                                            read.name.empty() ? "Process " + std::to_string(pid) : read.name,
                                            read.bytes, std::nullopt});
            }
            return sorted(std::move(processes));
        };
        if (auto self = below.find(app); self != below.end()) {
            result->app = self->second.bytes;
            below.erase(self);
        }
        result->helpers = measured(below);
        if (!runtime.empty()) {
            result->runtime = measured(runtime);
        }
    };
    co_await offload(std::move(job));
    co_return std::move(*result);
}

boost::asio::awaitable<PerformanceMemory::Fleet> ProcPerformanceMemory::fleet(std::vector<AgentTarget> rows,
                                                                              std::stop_token stop) {
    const std::int32_t app = app_;
    // The runtimes, the app's other children and the app itself, each pid counted once.
    struct Pass {
        std::map<std::string, std::set<std::int32_t>> runtimes;
        std::set<std::int32_t> children;
        std::set<std::int32_t> measured;
        std::map<std::int32_t, Counters> first;
        std::map<std::int32_t, Counters> second;
    };
    auto pass = std::make_shared<Pass>();
    Clock* clock = &clock_;
    std::function<void()> first = [pass, rows = std::move(rows), app, clock] {
        std::vector<Entry> entries = listing();
        std::map<std::string, std::set<std::int32_t>> all;
        for (const AgentTarget& row : rows) {
            std::set<std::int32_t> runtime = runtimeOf(row, entries);
            if (runtime.empty()) {
                all.erase(row.record.id);
            } else {
                all[row.record.id] = std::move(runtime);
            }
        }
        pass->runtimes = exclusiveRuntimes(all, app);
        pass->children = descendants(app, entries);
        pass->children.erase(app);
        for (const auto& [id, pids] : all) {
            for (std::int32_t pid : pids) {
                pass->children.erase(pid);
            }
        }
        pass->measured = pass->children;
        pass->measured.insert(app);
        for (const auto& [id, pids] : pass->runtimes) {
            pass->measured.insert(pids.begin(), pids.end());
        }
        for (std::int32_t pid : pass->measured) {
            if (auto reading = counters(pid, *clock)) {
                pass->first.emplace(pid, *reading);
            }
        }
    };
    co_await offload(std::move(first));
    co_await clock_.sleep(cpuWindow, std::move(stop));
    auto result = std::make_shared<Fleet>();
    std::function<void()> second = [pass, result, app, clock] {
        for (std::int32_t pid : pass->measured) {
            if (auto reading = counters(pid, *clock)) {
                pass->second.emplace(pid, *reading);
            }
        }
        auto measured = [&](const std::set<std::int32_t>& pids) {
            std::vector<Process> processes;
            for (std::int32_t pid : pids) {
                Process process{pid, processName(pid), std::nullopt, std::nullopt};
                auto earlier = pass->first.find(pid);
                auto later = pass->second.find(pid);
                if (earlier != pass->first.end() && later != pass->second.end() &&
                    earlier->second.start == later->second.start) {
                    process.bytes = later->second.bytes;
                    process.cpuPercent = cpuPercent(earlier->second, later->second);
                }
                processes.push_back(std::move(process));
            }
            return sorted(std::move(processes));
        };
        result->app = measured({app});
        result->helpers = measured(pass->children);
        for (const auto& [id, pids] : pass->runtimes) {
            result->runtimes.emplace(id, measured(pids));
        }
    };
    co_await offload(std::move(second));
    co_return std::move(*result);
}

} // namespace obrisk
