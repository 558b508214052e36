#pragma once

// The log viewer's model: the buffer of the shown device's lines, the person's choices (lowest
// level, search, scope, collapsing, mutes) turned into the row filter, re-filtering away from the
// main thread, counts and lists for the views, and every change of the visible rows handed to the
// attached table. While a panel runs it, it fetches the newest lines up to four times a second and,
// in the follow scope, asks the device for its front app once a second and shows only its lines.
//
//   auto tool = std::make_shared<LogsTool>(main, settings, clock);
//   tool->bind(std::make_shared<ModelLogsSource>(model.shownParts()));
//   MainTask run = tool->startRun();                      // cancel it when the panel goes
//   tool->setScope(LogScope::all());  tool->mute(row);  tool->setSearch("crash"); tool->refilter();
//
// Main thread only; tasks it starts run there and hold the tool weakly. Moderately heavy: pulls
// Boost.Asio's awaitable and the log query.

#include "App/Panels/Logs/LogBuffer.h"
#include "App/Panels/Logs/LogMutes.h"
#include "App/Panels/Logs/LogScope.h"
#include "App/Panels/Logs/LogsSource.h"
#include "App/Panes/NetworkPaneState.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class MainExecutor;
class Settings;

struct LogNoise {
    std::string name;
    std::int64_t lines = 0;
    bool operator==(const LogNoise&) const = default;
};

class LogsTool final : public std::enable_shared_from_this<LogsTool> {
public:
    static constexpr std::size_t capacity = 50000;
    static constexpr std::int64_t fetchLimit = 2000;
    static constexpr std::size_t noisyShown = 6;
    static constexpr std::chrono::milliseconds tick{250};
    static constexpr int ticksPerFrontCheck = 4;

    LogsTool(MainExecutor& main, Settings& settings, Clock& clock = Clock::live());
    ~LogsTool();
    LogsTool(const LogsTool&) = delete;
    LogsTool& operator=(const LogsTool&) = delete;

    void bind(std::shared_ptr<LogsSource> source) { source_ = std::move(source); }
    LogsSource* source() const { return source_.get(); }
    // Starts run() as a main-thread task.
    MainTask startRun();

    // --- Observed state -------------------------------------------------------------------------
    Observable<std::int64_t> count{0}; // visible lines
    Observable<std::int64_t> rowCount{0}; // visible rows
    Observable<std::int64_t> buffered{0}; // held lines
    Observable<std::vector<std::string>> processes; // sources with held lines, ascending
    Observable<std::vector<LogNoise>> noisy;
    Observable<std::optional<std::string>> message;
    Observable<std::optional<std::string>> hint; // of the parsed search
    Observable<bool> isCapped{false}; // the last fetch came back full
    Observable<LogMuteSet> mutes;
    Observable<LogForeground> foreground;
    Observable<bool> following{true}; // the table keeps the newest row in view
    // Change these four through their setters, which re-filter.
    Observable<ControlLogLevel> minimum{ControlLogLevel::debug};
    Observable<LogScope> scope;
    Observable<bool> collapse{true};
    Observable<std::string> search;

    bool searchChanged = false;
    // The attached table's, told of every change of the visible rows but `none`.
    std::function<void(const LogChange&)> onChange;
    PaneAttachmentOwner attachment;

    const LogBuffer& buffer() const noexcept { return buffer_; }
    const std::optional<std::string>& deviceID() const noexcept { return deviceID_; }
    std::uint64_t filterGeneration() const noexcept { return filterGeneration_; }
    // A re-filter is still being computed.
    bool isFiltering() const;

    void setMinimum(ControlLogLevel level);
    void setCollapse(bool on);
    void setScope(LogScope next);
    void setSearch(std::string text);

    void select(const std::optional<std::string>& device);
    void refilter();
    LogFilter currentFilter(LogQuery query) const;
    // Drops the shown lines; fetching goes on from the same point in time.
    void clear();
    void mute(const std::string& process);
    void mute(const LogRow& like);
    void unmute(const std::string& process);
    void unmute(const LogMuteSet::Pattern& pattern);
    void unmuteAll();

    // The panel's task: polls the shown device until `stop`. While the device cannot be asked (not
    // live yet, no controller yet, or no logs offered) it shows why and looks again each tick.
    boost::asio::awaitable<void> run(std::stop_token stop);
    boost::asio::awaitable<void> trackForeground(std::stop_token stop);
    // "Waiting for the front app" or "Following <label>" in the follow scope.
    std::optional<std::string> scopeNote() const;
    std::optional<std::string> followedApp() const;

private:
    void publish(const LogChange& change);
    void mutesChanged(LogMuteSet next);
    void background(const MainTask::Body& body, std::string what);
    static boost::asio::awaitable<void> adoptWhenBuilt(std::weak_ptr<LogsTool> tool, std::uint64_t generation,
                                                       LogFilter filter,
                                                       std::shared_ptr<const std::vector<LogEntry>> entries,
                                                       std::int64_t upTo);
    static boost::asio::awaitable<void> runIfThere(std::weak_ptr<LogsTool> tool, std::stop_token stop);

    MainExecutor& main_;
    Clock& clock_;
    LogMuteStore store_;
    std::shared_ptr<LogsSource> source_;
    LogBuffer buffer_{capacity};
    std::optional<std::string> deviceID_;
    std::uint64_t filterGeneration_ = 0;
    std::vector<MainTask> background_;
};

} // namespace obrisk
