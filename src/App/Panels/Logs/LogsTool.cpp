#include "App/Panels/Logs/LogsTool.h"

#include "App/Panels/Logs/LogNormalizer.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Log.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace obrisk {

namespace logstool_detail {

// A device's refusal carries the sentence the person reads; other failures show their own text
// (errorText: a control error's what() is its reason).
std::optional<std::string> unsupportedText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& failure) {
        if (failure.kind() == ControlError::Kind::unsupported) {
            return failure.reason();
        }
    } catch (...) { }
    return std::nullopt;
}

// The newest and oldest stamps of the lines in `lines` newer than `cursor`: the ones a poll adds.
std::optional<std::pair<std::int64_t, std::int64_t>> newSpan(const std::vector<ControlLogLine>& lines,
                                                             std::int64_t cursor) {
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    for (const ControlLogLine& line : lines) {
        if (line.atMilliseconds > cursor) {
            span = span ? std::pair{std::min(span->first, line.atMilliseconds),
                                    std::max(span->second, line.atMilliseconds)}
                        : std::pair{line.atMilliseconds, line.atMilliseconds};
        }
    }
    return span;
}

} // namespace logstool_detail

using namespace logstool_detail;

LogsTool::LogsTool(MainExecutor& main, Settings& settings, Clock& clock)
    : main_(main), clock_(clock), store_(settings) {
    main.checkMainThread();
}

LogsTool::~LogsTool() {
    for (const MainTask& task : background_) {
        task.cancel();
    }
}

void LogsTool::background(const MainTask::Body& body, std::string what) {
    std::erase_if(background_, [](const MainTask& task) { return task.isFinished(); });
    background_.push_back(MainTask::start(main_.executor(), body, std::move(what)));
}

bool LogsTool::isFiltering() const {
    return std::any_of(background_.begin(), background_.end(),
                       [](const MainTask& task) { return !task.isFinished(); });
}

MainTask LogsTool::startRun() {
    std::weak_ptr<LogsTool> weak = weak_from_this();
    return MainTask::start(
        main_.executor(), [weak](std::stop_token stop) { return runIfThere(weak, stop); }, "logs polling");
}

boost::asio::awaitable<void> LogsTool::runIfThere(std::weak_ptr<LogsTool> tool, std::stop_token stop) {
    if (auto shown = tool.lock()) {
        co_await shown->run(stop);
    }
}

// --- Choices --------------------------------------------------------------------------------------

void LogsTool::setMinimum(ControlLogLevel level) {
    minimum.set(level);
    refilter();
}

void LogsTool::setCollapse(bool on) {
    collapse.set(on);
    refilter();
}

void LogsTool::setScope(LogScope next) {
    if (next != scope.get()) {
        clear();
    }
    scope.set(std::move(next));
    refilter();
}

void LogsTool::setSearch(std::string text) {
    search.set(std::move(text));
    searchChanged = true;
}

LogFilter LogsTool::currentFilter(LogQuery query) const {
    LogFilter filter;
    filter.minimum = minimum.get();
    if (const LogScope& shown = scope.get(); shown.kind == LogScope::Kind::app) {
        filter.processes.emplace();
        filter.processes->insert(shown.name);
    }
    filter.query = std::move(query);
    filter.mutes = mutes.get();
    filter.collapse = collapse.get();
    return filter;
}

// --- Rows -----------------------------------------------------------------------------------------

void LogsTool::refilter() {
    const std::uint64_t mine = ++filterGeneration_;
    LogQuery query(text::trim(search.get(), text::blanks));
    if (query.hint() != hint.get()) {
        hint.set(query.hint());
    }
    LogFilter filter = currentFilter(std::move(query));
    auto entries = std::make_shared<const std::vector<LogEntry>>(buffer_.all());
    const std::int64_t upTo = buffer_.total();
    std::weak_ptr<LogsTool> weak = weak_from_this();
    background([weak, mine, filter = std::move(filter), entries,
                upTo](std::stop_token) { return adoptWhenBuilt(weak, mine, filter, entries, upTo); },
               "logs filter");
}

boost::asio::awaitable<void> LogsTool::adoptWhenBuilt(std::weak_ptr<LogsTool> tool, std::uint64_t generation,
                                                      LogFilter filter,
                                                      std::shared_ptr<const std::vector<LogEntry>> entries,
                                                      std::int64_t upTo) {
    auto built = [entries, filter] { return LogRows::build(*entries, filter); };
    LogRows rows = co_await offload(built, "logs filter");
    auto shown = tool.lock();
    // A later re-filter or another device made these rows stale.
    if (!shown || shown->filterGeneration_ != generation) {
        co_return;
    }
    shown->buffer_.adopt(std::move(filter), std::move(rows), upTo);
    shown->publish(LogChange::refiltered());
}

void LogsTool::publish(const LogChange& change) {
    const LogRows& rows = buffer_.shown();
    count.set(rows.lines);
    rowCount.set(static_cast<std::int64_t>(rows.rows.size()));
    buffered.set(static_cast<std::int64_t>(buffer_.all().size()));
    std::vector<std::string> sources;
    sources.reserve(buffer_.counts().size());
    for (const auto& [name, lines] : buffer_.counts()) {
        sources.push_back(name);
    }
    processes.set(std::move(sources));
    std::vector<LogNoise> loudest;
    for (auto& [name, lines] : buffer_.noisiest(noisyShown)) {
        loudest.push_back(LogNoise{std::move(name), lines});
    }
    noisy.set(std::move(loudest));
    if (change.kind != LogChange::Kind::none && onChange) {
        onChange(change);
    }
}

void LogsTool::clear() {
    buffer_.clear();
    publish(LogChange::refiltered());
    refilter();
}

void LogsTool::select(const std::optional<std::string>& device) {
    if (device == deviceID_) {
        return;
    }
    deviceID_ = device;
    ++filterGeneration_;
    buffer_ = LogBuffer(capacity);
    processes.set({});
    noisy.set({});
    isCapped.set(false);
    setMinimum(ControlLogLevel::debug);
    foreground.set(LogForeground{});
    mutes.set(device ? store_.load(*device) : LogMuteSet{});
    setScope(LogScope::follow());
    publish(LogChange::refiltered());
}

// --- Mutes ----------------------------------------------------------------------------------------

void LogsTool::mutesChanged(LogMuteSet next) {
    mutes.set(next);
    if (deviceID_) {
        store_.save(next, *deviceID_);
    }
    refilter();
}

void LogsTool::mute(const std::string& process) {
    LogMuteSet next = mutes.get();
    next.processes.insert(process);
    mutesChanged(std::move(next));
}

void LogsTool::mute(const LogRow& like) {
    LogMuteSet next = mutes.get();
    next.patterns.insert(LogMuteSet::Pattern{LogEntry::sourceOf(like.line),
                                             LogNormalizer::normalize(like.line.message), like.line.message});
    mutesChanged(std::move(next));
}

void LogsTool::unmute(const std::string& process) {
    LogMuteSet next = mutes.get();
    next.processes.erase(process);
    mutesChanged(std::move(next));
}

void LogsTool::unmute(const LogMuteSet::Pattern& pattern) {
    LogMuteSet next = mutes.get();
    next.patterns.erase(pattern);
    mutesChanged(std::move(next));
}

void LogsTool::unmuteAll() {
    mutesChanged(LogMuteSet{});
}

// --- Polling --------------------------------------------------------------------------------------

std::optional<std::string> LogsTool::scopeNote() const {
    if (scope.get().kind != LogScope::Kind::follow) {
        return std::nullopt;
    }
    std::optional<std::string> label = foreground.get().label();
    if (!label) {
        return "Waiting for the front app";
    }
    return "Following " + *label;
}

std::optional<std::string> LogsTool::followedApp() const {
    if (scope.get().kind != LogScope::Kind::follow) {
        return std::nullopt;
    }
    return foreground.get().label();
}

boost::asio::awaitable<void> LogsTool::trackForeground(std::stop_token stop) {
    std::shared_ptr<LogsTool> self = shared_from_this();
    std::shared_ptr<LogsSource> source = source_;
    if (!source || scope.get().kind != LogScope::Kind::follow || !foreground.get().offered) {
        co_return;
    }
    std::shared_ptr<DeviceController> controller = source->selectedController();
    if (!controller) {
        co_return;
    }
    std::optional<std::string> app;
    std::exception_ptr failure;
    try {
        app = co_await controller->foregroundApp();
    } catch (...) {
        failure = std::current_exception();
    }
    auto see = [this](const std::optional<std::string>& reported) {
        LogForeground front = foreground.get();
        if (front.see(reported)) {
            foreground.set(std::move(front));
            clear();
        }
    };
    if (!failure) {
        if (stop.stop_requested() || scope.get().kind != LogScope::Kind::follow) {
            co_return;
        }
        see(LogForeground::appIn(app));
        co_return;
    }
    if (std::optional<std::string> refused = unsupportedText(failure)) {
        // A device that cannot name its front app is not asked again, and following it is no longer
        // offered until another device is chosen.
        LogForeground front = foreground.get();
        const bool changed = front.see(std::nullopt);
        front.offered = false;
        foreground.set(std::move(front));
        if (changed) {
            clear();
        }
        message.set(std::move(refused));
        co_return;
    }
    if (stop.stop_requested()) {
        co_return;
    }
    see(std::nullopt);
    message.set(errorText(failure));
}

boost::asio::awaitable<void> LogsTool::run(std::stop_token stop) {
    std::shared_ptr<LogsTool> self = shared_from_this();
    std::shared_ptr<LogsSource> source = source_;
    if (!source) {
        co_return;
    }
    select(source->selectedID());
    message.set(std::nullopt);
    int ticks = 0;
    bool refused = false;
    while (!stop.stop_requested()) {
        // A device not live yet, or without a controller yet, is waited for here rather than given up
        // on: the panel starts this run when it shows, which may be before the device can answer,
        // and nothing would start it again. Nothing is asked of the device meanwhile.
        if (std::optional<std::string> reason = source->unsupportedReason()) {
            select(source->selectedID());
            message.set(std::move(reason));
            refused = true;
            ticks = 0; // the first pass once it answers asks for the front app
            try {
                co_await clock_.sleep(tick, stop);
            } catch (...) { }
            continue;
        }
        if (std::exchange(refused, false)) {
            message.set(std::nullopt);
        }
        if (source->isStageVisible()) {
            // Another device may have taken the stage while this run goes on.
            select(source->selectedID());
            if (ticks % ticksPerFrontCheck == 0) {
                co_await trackForeground(stop);
                if (stop.stop_requested()) {
                    co_return;
                }
            }
            const LogScope taken = scope.get();
            std::optional<std::string> app;
            bool fetching = true;
            if (taken.kind == LogScope::Kind::follow) {
                app = foreground.get().app;
                fetching = ticks % ticksPerFrontCheck == 0 && app.has_value();
            }
            if (fetching) {
                std::optional<LogsSource::Date> since;
                if (buffer_.newest() != LogBuffer::noLine) {
                    since = LogsSource::Date(std::chrono::milliseconds(buffer_.newest()));
                }
                // Lines already taken at the cursor's millisecond come back with every fetch; they
                // must not use up the limit, or a burst in one millisecond would stall the log.
                const std::int64_t limit = fetchLimit + static_cast<std::int64_t>(buffer_.takenAtNewest());
                const std::optional<std::string> device = deviceID_;
                std::vector<ControlLogLine> lines;
                std::exception_ptr failure;
                try {
                    lines = co_await source->fetch(since, app, limit);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (stop.stop_requested()) {
                    co_return;
                }
                const bool moved =
                    scope.get() != taken ||
                    (scope.get().kind == LogScope::Kind::follow && foreground.get().app != app) ||
                    deviceID_ != device;
                if (moved) {
                    // Fetched for a scope, front app or device no longer shown: ask again at once.
                    continue;
                }
                if (!failure) {
                    const bool full = static_cast<std::int64_t>(lines.size()) >= limit;
                    const bool tracing = logThreshold() <= LogLevel::debug;
                    const auto span = tracing ? newSpan(lines, buffer_.newest()) : std::nullopt;
                    LogChange change = buffer_.append(std::move(lines));
                    isCapped.set(full);
                    publish(change);
                    if (span) {
                        // How long after they were logged a poll's lines reach the table: the delay
                        // a person sees, its oldest line's share being what the poll's pace adds.
                        static const Logger log("logs");
                        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     clock_.wallNow().time_since_epoch())
                                                     .count();
                        log.debug("lines in the table logged {} to {} ms ago", now - span->first,
                                  now - span->second);
                    }
                    message.set(std::nullopt);
                } else if (std::optional<std::string> refused = unsupportedText(failure)) {
                    message.set(std::move(refused));
                } else {
                    message.set(errorText(failure));
                }
            }
        } else if (ticks % ticksPerFrontCheck == 0) {
            // The poll that would have asked the device now, left out while nobody sees the stage.
            static const Logger log("logs");
            log.debug("poll skipped: the stage is hidden");
        }
        ++ticks;
        try {
            co_await clock_.sleep(tick, stop);
        } catch (...) { }
    }
}

} // namespace obrisk
