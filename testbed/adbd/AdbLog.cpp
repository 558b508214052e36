/*
 * Keeps a bounded queue of log lines that several threads may write and read at once, and serves
 * the shell's log commands from it. Writers append under the mutex and then wake waiting readers.
 * A line's number is before_ plus its place in the queue, so whatever takes lines from the front
 * must add as many to before_. A reader holds its own position: it gets a start from first() and
 * passes it to from() again and again, which moves it on. The buffer therefore knows nothing of
 * its readers.
 */
#include "AdbLog.h"

#include "AdbCommandTable.h"
#include "AdbProcesses.h"
#include "Runtime/Clock.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <map>
#include <sstream>

namespace obrisk::testbed {

using namespace std::chrono_literals;

std::chrono::system_clock::time_point AdbLogBuffer::now() const {
    return (clock_ ? *clock_ : Clock::live()).wallNow();
}

// The time is taken inside the lock, so lines added here queue in the order they were stamped. The
// lock ends before the notification, so a woken reader need not wait for it.
void AdbLogBuffer::add(int pid, char priority, std::string tag, std::string message) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({now(), pid, priority, std::move(tag), std::move(message)});
        // With 10000 lines held, the next one pushes out number 0 and before_ becomes 1, so the
        // remaining lines keep their numbers.
        if (lines_.size() > kept) {
            lines_.pop_front();
            ++before_;
        }
    }
    logged_.notify_all();
}

void AdbLogBuffer::addAll(int pid, const std::string& tag, const std::vector<PhoneLogLine>& lines) {
    // Indexed by the numeric value of the line's level, so the letters must stay in the order of
    // that enumeration.
    static constexpr char priorities[] = {'D', 'I', 'W', 'E', 'F'};
    {
        std::lock_guard lock(mutex_);
        const auto stamp = now();
        for (const auto& line : lines) {
            // A late line keeps the time its writer took, so it sits after newer ones, as lines of
            // two threads racing to the log do.
            lines_.push_back({stamp - std::chrono::milliseconds(line.lateMilliseconds), pid,
                              priorities[static_cast<int>(line.level)], tag, line.message});
        }
        // A batch can pass the limit by more than one line, hence a loop where a single add needs
        // one check.
        while (lines_.size() > kept) {
            lines_.pop_front();
            ++before_;
        }
    }
    logged_.notify_all();
}

void AdbLogBuffer::clear() {
    std::lock_guard lock(mutex_);
    // Counted before the queue is emptied. After 40 lines before_ becomes 40, and a reader already
    // at 40 goes on with the next line logged.
    before_ += lines_.size();
    lines_.clear();
}

std::uint64_t AdbLogBuffer::first(std::optional<std::size_t> tail) const {
    std::lock_guard lock(mutex_);
    // With before_ at 100 and 50 lines held, a tail of 20 starts at 130, and a tail of 50 or more,
    // or none, at 100. A tail of 0 gives 150, the next line to come.
    return before_ + (tail && *tail < lines_.size() ? lines_.size() - *tail : 0);
}

std::vector<AdbLogLine> AdbLogBuffer::from(std::uint64_t& next, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) {
        // The wait lets go of the mutex so writers can add. It gives up after 200 ms, so the
        // caller regains control even when nothing is logged.
        logged_.wait_for(lock, 200ms, [&] { return before_ + lines_.size() > next; });
    }
    // A reader that fell behind is moved up to the oldest line held: at 5 with before_ at 8 it
    // goes on from 8. Without this the offset below would be negative.
    next = std::max(next, before_);
    std::vector<AdbLogLine> fresh(lines_.begin() + static_cast<std::ptrdiff_t>(next - before_), lines_.end());
    next = before_ + lines_.size();
    return fresh;
}

namespace {

// Where the shell's own `log` lines come from: a process of the shell's user.
constexpr int adbShellLogPID = 3000;

std::string adbTimeText(std::chrono::system_clock::time_point at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::ostringstream text;
    text << std::put_time(&local, "%m-%d %H:%M:%S") << "." << std::setw(3) << std::setfill('0') << millis;
    return text.str();
}

std::string adbLogText(const AdbLogLine& line, const std::string& format) {
    if (format == "raw") {
        return line.message + "\n";
    }
    if (format == "brief") {
        return std::string(1, line.priority) + "/" + line.tag + "(" + std::to_string(line.pid) +
               "): " + line.message + "\n";
    }
    // Any format other than raw and brief gets this layout. A line holds no thread id, so the pid
    // fills both columns.
    std::ostringstream text;
    text << adbTimeText(line.at) << " " << std::setw(5) << line.pid << " " << std::setw(5) << line.pid << " "
         << line.priority << " " << line.tag << ": " << line.message << "\n";
    return text.str();
}

// The user name logcat prints for a user id: "system", "shell", or "u0_a<n>" for an app.
std::string adbUIDName(int uid) {
    if (uid == 1000) {
        return "system";
    }
    if (uid == 2000) {
        return "shell";
    }
    // App ids count from 10000: 10123 prints as "u0_a123".
    return uid >= 10'000 ? "u0_a" + std::to_string(uid - 10'000) : std::to_string(uid);
}

// One log line as "threadtime,epoch,uid" prints it: seconds since 1970, user, pid, tid, level.
std::string adbEpochLogText(const AdbLogLine& line, const std::map<std::string, int>& uids,
                            const AdbProcessTable& processes) {
    // The system's id stands for a line whose pid has no package, or whose package has no id in
    // the map.
    int uid = 1000;
    if (line.pid == adbShellLogPID) {
        uid = 2000;
    } else if (auto package = processes.packageWithPID(line.pid)) {
        auto found = uids.find(*package);
        uid = found == uids.end() ? 1000 : found->second;
    }
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(line.at.time_since_epoch()).count();
    char seconds[32];
    // The padding keeps the fraction right: 5042 ms prints as "5.042", not "5.42".
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(millis / 1000),
                  static_cast<long long>(millis % 1000));
    std::ostringstream text;
    text << seconds << " " << std::setw(5) << adbUIDName(uid) << " " << std::setw(5) << line.pid << " "
         << std::setw(5) << line.pid << " " << line.priority << " " << line.tag << ": " << line.message
         << "\n";
    return text.str();
}

int adbLogcat(const AdbArgs& args, AdbShellIO& io, AdbLogBuffer& log, const AdbProcessTable& processes,
              const AdbPackageUIDs& packageUIDs) {
    if (adbHasFlag(args, "-c")) {
        log.clear();
        return 0;
    }
    std::string format = "threadtime";
    std::optional<int> onlyPID;
    // The loop stops one short of the end, so an option in last place, without its value, is
    // ignored.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-v") {
            format = args[i + 1];
        } else if (args[i] == "--pid") {
            onlyPID = std::atoi(args[i + 1].c_str());
        }
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with("--pid=")) {
            onlyPID = std::atoi(args[i].c_str() + 6);
        }
    }
    bool dump = adbHasFlag(args, "-d");
    // The epoch format names each line's user: the package ids are read once per stream.
    std::optional<std::map<std::string, int>> uids;
    if (format.find("epoch") != std::string::npos) {
        uids = packageUIDs();
    }
    // -T <count>: only the newest lines of the backlog.
    std::optional<std::size_t> tail;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-T") {
            tail = static_cast<std::size_t>(std::max(0, std::atoi(args[i + 1].c_str())));
        }
    }
    std::uint64_t next = log.first(tail);
    for (;;) {
        // A dump takes what is there without waiting and ends after one pass; a stream repeats
        // until its reader is gone. The pid is filtered after `next` has moved, so lines passed
        // over are not read again.
        for (const auto& line : log.from(next, !dump)) {
            if (!onlyPID || line.pid == *onlyPID) {
                io.out(uids ? adbEpochLogText(line, *uids, processes) : adbLogText(line, format));
            }
        }
        if (dump || io.gone()) {
            return 0;
        }
    }
}

// log [-p <priority>] [-t <tag>] <message...>: one line from the shell's user.
int adbLogLine(const AdbArgs& args, AdbLogBuffer& log) {
    // Options count wherever they stand among the words: "-p w up -t net now" logs "up now" with
    // priority W and tag net.
    char priority = 'I';
    std::string tag = "log", message;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if ((args[i] == "-p" || args[i] == "-t") && i + 1 < args.size()) {
            if (args[i] == "-p") {
                priority = static_cast<char>(std::toupper(static_cast<unsigned char>(args[i + 1][0])));
            } else {
                tag = args[i + 1];
            }
            ++i;
        } else {
            message += (message.empty() ? "" : " ") + args[i];
        }
    }
    log.add(adbShellLogPID, priority, tag, message);
    return 0;
}

} // namespace

// The handlers refer to the buffer and the process table, which must outlive the command table;
// the id reader is moved into its handler.
void adbAddLogCommands(AdbCommandTable& commands, AdbLogBuffer& log, const AdbProcessTable& processes,
                       AdbPackageUIDs uids) {
    commands.add("logcat",
                 [&log, &processes, uids = std::move(uids)](const AdbArgs& args, const std::string&,
                                                            AdbShellIO& io) -> std::optional<int> {
                     return adbLogcat(args, io, log, processes, uids);
                 });
    commands.add("log", [&log](const AdbArgs& args, const std::string&, AdbShellIO&) -> std::optional<int> {
        return adbLogLine(args, log);
    });
}

} // namespace obrisk::testbed
