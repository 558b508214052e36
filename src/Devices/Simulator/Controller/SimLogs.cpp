#include "Devices/Simulator/Controller/SimLogs.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Cancellation.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Offload.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <ctime>
#include <exception>
#include <system_error>

namespace obrisk {

namespace simlogs_detail {

// "yyyy-MM-dd HH:mm:ss.SSSSSS±HHMM" (any number of fraction digits, the zone as +HHMM or Z).
std::optional<SimLogs::WallTime> parseStamp(std::string_view text) {
    auto number = [&](std::size_t at, std::size_t length, int& out) {
        if (at + length > text.size()) {
            return false;
        }
        auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, out);
        return error == std::errc() && end == text.data() + at + length;
    };
    std::tm fields{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || !number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) ||
        !number(11, 2, hour) || !number(14, 2, minute) || !number(17, 2, second)) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::int64_t micros = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (digits < 6) {
                micros = micros * 10 + (text[at] - '0');
            }
            ++digits;
            ++at;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        for (int d = digits; d < 6; ++d) {
            micros *= 10;
        }
    }
    int offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z' && at + 1 == text.size()) {
        offsetMinutes = 0;
    } else if (at + 5 == text.size() && (text[at] == '+' || text[at] == '-')) {
        int hh = 0, mm = 0;
        if (!number(at + 1, 2, hh) || !number(at + 3, 2, mm)) {
            return std::nullopt;
        }
        offsetMinutes = (hh * 60 + mm) * (text[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    std::time_t utc = ::timegm(&fields);
    // A year far from ours (a guest clock set wrong) does not fit the clock's nanoseconds; such a
    // line is not a usable record. The margin covers the largest offset and the fraction.
    constexpr std::int64_t reach =
        std::chrono::duration_cast<std::chrono::seconds>(SimLogs::WallTime::duration::max()).count() - 604800;
    if (utc > reach || utc < -reach) {
        return std::nullopt;
    }
    return SimLogs::WallTime(std::chrono::seconds(utc) - std::chrono::minutes(offsetMinutes) +
                             std::chrono::microseconds(micros));
}

std::int64_t millisecondsOf(SimLogs::WallTime at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The path with "." and ".." parts and repeated slashes folded, as a file URL standardises it.
std::string standardised(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().generic_string();
}

std::string bundlePrefix(const std::string& appBundlePath) {
    std::string path = standardised(appBundlePath);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path + "/";
}

} // namespace simlogs_detail

// The running stream: its child, whose output a reader thread of the Runtime's hands to take()
// until `reading` is stopped.
struct SimLogs::Stream {
    std::unique_ptr<ChildProcess> child;
    std::stop_source reading;
};

std::shared_ptr<SimLogs> SimLogs::make(std::string udid, std::filesystem::path simctl, SimToolRun run,
                                       Clock& clock, SimDeviceTools::RunStoppable stoppable) {
    return std::shared_ptr<SimLogs>(
        new SimLogs(std::move(udid), std::move(simctl), std::move(run), clock, std::move(stoppable)));
}

SimLogs::SimLogs(std::string udid, std::filesystem::path simctl, SimToolRun run, Clock& clock,
                 SimDeviceTools::RunStoppable stoppable)
    : udid_(std::move(udid)), simctl_(std::move(simctl)), run_(std::move(run)),
      stoppable_(std::move(stoppable)), clock_(clock) { }

SimLogs::~SimLogs() {
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = stream_;
    }
    if (!stream) {
        return;
    }
    // Released without stop(): never leave the child behind. Its end is waited for on the blocking
    // pool, whatever thread lets go of the logs.
    stream->reading.request_stop();
    stream->child->signal(SIGKILL);
    offloadDetached([stream] { stream->child->exit().waitFor(std::chrono::seconds(1), Clock::live()); },
                    "sim.logs.end");
}

bool SimLogs::start() {
    std::lock_guard launching(launch_);
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            throw ControlError::unavailable("This device's session has ended.");
        }
        if (stream_) {
            return false;
        }
    }
    auto stream = std::make_shared<Stream>();
    try {
        stream->child = std::make_unique<ChildProcess>(
            ChildProcess::Launch{
                .executable = simctl_.string(),
                .arguments = {"spawn", udid_, "log", "stream", "--style", "ndjson", "--level", "debug"},
                .output = ChildProcess::Output::standardOutputOnly},
            clock_);
    } catch (const std::system_error& error) {
        throw ControlError::failed("The log stream didn't start: " + error.code().message() + ".");
    }
    std::weak_ptr<SimLogs> weak = weak_from_this();
    stream->child->readOutput(
        [weak](std::string_view bytes) {
            if (auto logs = weak.lock(); logs && !bytes.empty()) {
                logs->take(bytes);
            }
        },
        stream->reading.get_token());
    std::lock_guard lock(mutex_);
    stream_ = stream;
    startedAt_ = clock_.wallNow();
    return true;
}

void SimLogs::take(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    partial_.append(bytes);
    std::size_t from = 0;
    for (std::size_t end; (end = partial_.find('\n', from)) != std::string::npos; from = end + 1) {
        if (end == from || partial_[from] != '{') {
            continue;
        }
        std::string line = partial_.substr(from, end - from);
        if (lines_.size() < capacity) {
            lines_.push_back(std::move(line));
        } else {
            lines_[head_] = std::move(line);
            head_ = (head_ + 1) % capacity;
        }
    }
    partial_.erase(0, from);
}

std::vector<std::string> SimLogs::buffered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ordered;
    ordered.reserve(lines_.size());
    ordered.insert(ordered.end(), lines_.begin() + static_cast<std::ptrdiff_t>(head_), lines_.end());
    ordered.insert(ordered.end(), lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(head_));
    return ordered;
}

boost::asio::awaitable<std::vector<ControlLogLine>> SimLogs::query(std::optional<WallTime> since,
                                                                   std::optional<std::string> appBundlePath,
                                                                   int limit, std::stop_token stop) {
    bool startedNow = start();
    std::vector<ControlLogLine> live = select(buffered(), since, appBundlePath, limit);
    if (static_cast<int>(live.size()) >= limit) {
        co_return live;
    }
    WallTime from;
    if (since) {
        from = *since;
    } else if (startedNow) {
        from = clock_.wallNow() - firstHistory;
    } else {
        co_return live;
    }
    std::optional<WallTime> startedAt;
    {
        std::lock_guard lock(mutex_);
        startedAt = startedAt_;
    }
    if (!startedAt || from >= *startedAt) {
        co_return live;
    }
    std::vector<std::string> arguments{"spawn",   udid_,          "log",    "show",
                                       "--style", "ndjson",       "--info", "--debug",
                                       "--start", showTime(from), "--end",  showTime(*startedAt)};
    if (appBundlePath) {
        arguments.push_back("--predicate");
        arguments.push_back(predicate(*appBundlePath));
    }
    std::string output = co_await SimDeviceTools::runTool(run_, stoppable_, simctl_, std::move(arguments),
                                                          showTimeout, std::move(stop));
    std::vector<std::string> pieces;
    for (std::size_t from = 0; from < output.size();) {
        std::size_t end = output.find('\n', from);
        if (end == std::string::npos) {
            end = output.size();
        }
        if (end > from) {
            pieces.push_back(output.substr(from, end - from));
        }
        from = end + 1;
    }
    std::vector<ControlLogLine> rows =
        select(pieces, since, appBundlePath, limit - static_cast<int>(live.size()));
    rows.insert(rows.end(), std::make_move_iterator(live.begin()), std::make_move_iterator(live.end()));
    co_return rows;
}

boost::asio::awaitable<bool> SimLogs::stop() {
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        stream = stream_;
    }
    if (!stream) {
        co_return true;
    }
    auto waitGone = [&]() -> boost::asio::awaitable<bool> {
        for (int i = 0; i < 40; ++i) {
            if (!stream->child->isRunning()) {
                co_return true;
            }
            try {
                co_await clock_.sleep(std::chrono::milliseconds(25));
            } catch (const std::exception&) { }
        }
        co_return !stream->child->isRunning();
    };
    stream->child->signal(SIGTERM);
    bool gone = co_await waitGone();
    if (!gone) {
        stream->child->signal(SIGKILL);
        gone = co_await waitGone();
    }
    stream->reading.request_stop();
    co_return gone;
}

std::optional<std::pair<ControlLogLine, std::optional<std::string>>> SimLogs::parse(std::string_view line) {
    JSONValue value;
    try {
        value = JSONValue::parse(line);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!value.asObject()) {
        return std::nullopt;
    }
    const JSONValue* message = value["eventMessage"];
    const JSONValue* stamp = value["timestamp"];
    if (!message || !message->asString() || !stamp || !stamp->asString()) {
        return std::nullopt;
    }
    auto at = simlogs_detail::parseStamp(*stamp->asString());
    if (!at) {
        return std::nullopt;
    }
    ControlLogLine row;
    row.atMilliseconds = simlogs_detail::millisecondsOf(*at);
    row.message = *message->asString();
    row.level = ControlLogLevel::info;
    if (const JSONValue* type = value["messageType"]; type && type->asString()) {
        const std::string& name = *type->asString();
        if (name == "Debug") {
            row.level = ControlLogLevel::debug;
        } else if (name == "Error") {
            row.level = ControlLogLevel::error;
        } else if (name == "Fault") {
            row.level = ControlLogLevel::fault;
        }
    }
    std::optional<std::string> image;
    if (const JSONValue* path = value["processImagePath"]; path && path->asString()) {
        image = *path->asString();
        row.process = std::filesystem::path(*image).filename().string();
    }
    return std::make_pair(std::move(row), std::move(image));
}

std::vector<ControlLogLine> SimLogs::select(const std::vector<std::string>& lines,
                                            std::optional<WallTime> since,
                                            const std::optional<std::string>& appBundlePath, int limit) {
    std::optional<std::string> prefix;
    if (appBundlePath) {
        prefix = simlogs_detail::bundlePrefix(*appBundlePath);
    }
    // Whole milliseconds, as the lines carry them: a time in nanoseconds since 1970 doesn't fit a
    // double exactly, and a cursor rounded a fraction above its own line's millisecond would read
    // every line at that millisecond as older and stop the log there.
    std::optional<std::int64_t> sinceMilliseconds;
    if (since) {
        sinceMilliseconds = simlogs_detail::millisecondsOf(*since);
    }
    std::vector<ControlLogLine> rows;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (static_cast<int>(rows.size()) >= limit) {
            break;
        }
        auto parsed = parse(*line);
        if (!parsed) {
            continue;
        }
        if (sinceMilliseconds && parsed->first.atMilliseconds < *sinceMilliseconds) {
            break;
        }
        if (prefix && (!parsed->second || !parsed->second->starts_with(*prefix))) {
            continue;
        }
        rows.push_back(std::move(parsed->first));
    }
    return {std::make_move_iterator(rows.rbegin()), std::make_move_iterator(rows.rend())};
}

std::string SimLogs::predicate(const std::string& appBundlePath) {
    std::string quoted;
    for (char c : simlogs_detail::bundlePrefix(appBundlePath)) {
        if (c == '"' || c == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return "processImagePath BEGINSWITH \"" + quoted + "\"";
}

std::string SimLogs::showTime(WallTime at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

boost::asio::awaitable<void> SimTool::write(std::string text, std::filesystem::path simctl,
                                            std::vector<std::string> arguments, std::stop_token stop) {
    throwIfCancelled(stop);
    // Its input is a stream socket: a child that leaves before reading everything turns the write
    // into an error, never a signal to the app.
    ChildProcess child({.executable = simctl.string(),
                        .arguments = arguments,
                        .input = ChildProcess::Input::writable,
                        .output = ChildProcess::Output::none});
    int writeError = child.write(text) ? 0 : EPIPE;
    child.closeInput();
    ChildProcess::Exit exit;
    {
        // A caller that left takes the tool down with it: its exit ends the wait.
        std::stop_callback leaving(stop, [&child] { child.signal(SIGKILL); });
        exit = co_await child.exit().value();
    }
    throwIfCancelled(stop);
    if (writeError != 0) {
        throw std::system_error(writeError, std::generic_category(), "write to simctl");
    }
    int exitStatus = exit.code();
    if (exitStatus != 0) {
        throw ControlError::failed("simctl " + (arguments.empty() ? std::string() : arguments.front()) +
                                   " exited " + std::to_string(exitStatus) + ".");
    }
}

} // namespace obrisk
