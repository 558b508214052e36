#include "Devices/Android/Controller/AndroidLogs.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Common/Tools.h"
#include "EmulatorGRPC/TextScan.h"
#include "Runtime/Cancellation.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Text.h"

#include <csignal>
#include <mutex>
#include <unordered_map>

namespace obrisk {

struct AndroidLogs::State {
    std::mutex mutex;
    std::shared_ptr<ChildProcess> process;
    std::vector<LogcatLine> lines;
    Clock::TimePoint lastLine;
    bool stopped = false;
};

namespace androidlogs_detail {

constexpr auto listLimit = std::chrono::seconds(30);
constexpr auto backlogPoll = std::chrono::milliseconds(10);
constexpr int backlogPolls = 60;
constexpr auto backlogQuiet = std::chrono::milliseconds(30);
constexpr auto stopPoll = std::chrono::milliseconds(50);
constexpr int stopPolls = 20;

std::string lineKey(const LogcatLine& line) {
    std::string key =
        std::to_string(line.milliseconds) + '\x1f' + std::to_string(line.pid) + '\x1f' + line.uid;
    key += '\x1f' + line.level + '\x1f' + line.tag + '\x1f' + line.message;
    return key;
}

// A stream started again prints its backlog once more: the lines the buffer already holds (each
// copy matched once) are left out, so nothing is answered twice.
class Repeats {
public:
    // Counts the buffered lines; called under the state's lock when the stream starts again.
    explicit Repeats(const std::vector<LogcatLine>& buffered) {
        for (const LogcatLine& line : buffered) {
            ++held_[lineKey(line)];
        }
    }
    bool isRepeat(const LogcatLine& line) {
        auto found = held_.find(lineKey(line));
        if (found == held_.end()) {
            return false;
        }
        if (--found->second == 0) {
            held_.erase(found);
        }
        return true;
    }
    bool empty() const { return held_.empty(); }

private:
    std::unordered_map<std::string, std::size_t> held_;
};

// What the reader of one stream keeps between chunks.
struct LogReading {
    std::string pending;
    std::optional<Repeats> repeats;
};

// Takes one chunk of the stream's output (on its reader thread); {} once it ended.
void readLog(AndroidLogs::State& state, LogReading& reading, const std::shared_ptr<ChildProcess>& child,
             Clock& clock, std::string_view chunk) {
    if (chunk.empty()) {
        std::lock_guard lock(state.mutex);
        if (state.process == child) {
            state.process.reset(); // the next request starts a new stream
        }
        return;
    }
    std::string& pending = reading.pending;
    pending.append(chunk);
    std::size_t last = pending.rfind('\n');
    if (last == std::string::npos) {
        return;
    }
    std::string text = textscan::decodeUTF8Lossy(std::string_view(pending).substr(0, last));
    pending.erase(0, last + 1);
    std::vector<LogcatLine> parsed;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty()) {
            auto entry = LogcatLine::parse(line);
            if (entry && !(reading.repeats && reading.repeats->isRepeat(*entry))) {
                parsed.push_back(std::move(*entry));
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    std::lock_guard lock(state.mutex);
    state.lines.insert(state.lines.end(), std::make_move_iterator(parsed.begin()),
                       std::make_move_iterator(parsed.end()));
    if (state.lines.size() > AndroidLogs::bufferLimit) {
        state.lines.erase(state.lines.begin(),
                          state.lines.begin() +
                              static_cast<std::ptrdiff_t>(state.lines.size() - AndroidLogs::bufferKept));
    }
    state.lastLine = clock.now();
}

} // namespace androidlogs_detail

AndroidLogs::AndroidLogs(const AndroidShell& shell, Options options)
    : shell_(shell), tools_(options.tools ? *options.tools : Tools::shared()),
      routes_(options.routes ? *options.routes : AdbRoutes::shared()),
      clock_(options.clock ? *options.clock : Clock::live()), state_(std::make_shared<State>()) {
    state_->lastLine = clock_.now();
}

AndroidLogs::~AndroidLogs() {
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        child = state_->process;
    }
    if (child) {
        child->signal(SIGKILL);
    }
}

boost::asio::awaitable<void> AndroidLogs::start(std::stop_token stop) {
    namespace detail = androidlogs_detail;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) {
            throw ControlError::unavailable("This device's session has ended.");
        }
        if (state_->process) {
            co_return;
        }
    }
    std::string target = shell_.serial();
    if (auto route = routes_.route(shell_.serial())) {
        target = route->token;
    }
    std::shared_ptr<ChildProcess> child;
    try {
        child = std::make_shared<ChildProcess>(
            ChildProcess::Launch{
                .executable = tools_.adb().string(),
                .arguments = {"-s", target, "logcat", "-v", "threadtime,epoch,uid", "-T", "5000"},
                // The bridge's own complaints are no log lines.
                .output = ChildProcess::Output::standardOutputOnly},
            clock_);
    } catch (...) {
        throw ControlError::unavailable(std::string(launchText));
    }
    auto reading = std::make_shared<detail::LogReading>();
    {
        std::lock_guard lock(state_->mutex);
        state_->process = child;
        if (!state_->lines.empty()) {
            reading->repeats.emplace(state_->lines);
        }
    }
    child->readOutput([state = state_, reading, child, &clock = clock_](std::string_view chunk) {
        detail::readLog(*state, *reading, child, clock, chunk);
    });
    for (int poll = 0; poll < detail::backlogPolls; ++poll) {
        try {
            co_await clock_.sleep(detail::backlogPoll, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (...) { }
        std::lock_guard lock(state_->mutex);
        if (!state_->lines.empty() && clock_.now() - state_->lastLine > detail::backlogQuiet) {
            co_return;
        }
    }
}

boost::asio::awaitable<std::vector<ControlLogLine>>
AndroidLogs::lines(std::optional<std::int64_t> sinceMilliseconds, std::optional<std::string> app,
                   std::int64_t limit, std::stop_token stop) {
    co_await start(stop);
    std::optional<std::string> uid;
    if (app) {
        std::string listing = co_await shell_.run("cmd package list packages -U",
                                                  androidlogs_detail::listLimit, std::move(stop));
        uid = uniqueUID(*app, listing);
    }
    std::lock_guard lock(state_->mutex);
    co_return select(state_->lines, sinceMilliseconds, uid, limit);
}

boost::asio::awaitable<void> AndroidLogs::stop() {
    namespace detail = androidlogs_detail;
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        child = state_->process;
    }
    if (!child || child->exit().isSettled()) {
        co_return;
    }
    child->signal(SIGTERM);
    for (int poll = 0; poll < detail::stopPolls && !child->exit().isSettled(); ++poll) {
        try {
            co_await clock_.sleep(detail::stopPoll);
        } catch (...) { }
    }
    if (!child->exit().isSettled()) {
        child->signal(SIGKILL);
    }
}

std::string AndroidLogs::uniqueUID(std::string_view app, std::string_view listing) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (std::string_view line : textscan::splitLines(listing)) {
        if (!line.starts_with("package:")) {
            continue;
        }
        std::size_t marker = line.find(" uid:");
        if (marker == std::string_view::npos) {
            continue;
        }
        std::string_view package = line.substr(8, marker - 8);
        std::string_view uid = text::trimUnicode(line.substr(marker + 5), text::UnicodeSpace::horizontal);
        if (textscan::parseDecimal(uid)) {
            pairs.emplace_back(package, uid);
        }
    }
    for (auto& [package, uid] : pairs) {
        if (package != app) {
            continue;
        }
        std::size_t sharing = 0;
        for (auto& other : pairs) {
            sharing += other.second == uid ? 1 : 0;
        }
        if (sharing > 1) {
            throw ControlError::unsupported("App logs cannot be attributed exactly because " +
                                            std::string(app) + " shares its UID with another package.");
        }
        return std::string(uid);
    }
    throw ControlError::notFound(std::string(app) + " isn't installed or has no readable UID.");
}

std::optional<std::string> AndroidLogs::logcatUID(std::string_view uid) {
    auto value = textscan::parseDecimal(uid);
    if (!value || *value < 0) {
        return std::nullopt;
    }
    std::int64_t user = *value / 100000;
    std::int64_t app = *value % 100000 - 10000;
    if (app < 0 || app > 9999) {
        return std::nullopt;
    }
    return "u" + std::to_string(user) + "_a" + std::to_string(app);
}

ControlLogLevel AndroidLogs::level(std::string_view letter) noexcept {
    if (letter == "V" || letter == "D") {
        return ControlLogLevel::debug;
    }
    if (letter == "I") {
        return ControlLogLevel::info;
    }
    if (letter == "W") {
        return ControlLogLevel::warning;
    }
    if (letter == "E") {
        return ControlLogLevel::error;
    }
    return ControlLogLevel::fault;
}

std::vector<ControlLogLine> AndroidLogs::select(const std::vector<LogcatLine>& lines,
                                                std::optional<std::int64_t> floor,
                                                const std::optional<std::string>& uid, std::int64_t limit) {
    std::size_t wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
    std::optional<std::string> named = uid ? logcatUID(*uid) : std::nullopt;
    std::vector<ControlLogLine> found;
    for (auto line = lines.rbegin(); line != lines.rend() && found.size() < wanted; ++line) {
        // Lines a restarted stream printed late can sit after newer ones: an older line is
        // skipped, never the end of the walk.
        if (floor && line->milliseconds < *floor) {
            continue;
        }
        if (uid && line->uid != *uid && (!named || line->uid != *named)) {
            continue;
        }
        found.push_back({line->milliseconds, level(line->level), line->tag, line->message});
    }
    std::reverse(found.begin(), found.end());
    return found;
}

} // namespace obrisk
