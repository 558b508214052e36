#include "Runtime/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include <unistd.h>

namespace obrisk {

namespace {

LogLevel parseLevel(const char* text, LogLevel fallback) {
    if (!text) {
        return fallback;
    }
    std::string_view name(text);
    for (auto level : {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault}) {
        if (name == logLevelName(level)) {
            return level;
        }
    }
    return fallback;
}

std::atomic<LogLevel>& threshold() {
    // Read once, before threads depend on it; nothing here ever sets the environment.
    static std::atomic<LogLevel> level{parseLevel(std::getenv("OBRISK_LOG_LEVEL"), LogLevel::info)};
    return level;
}

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& sink() {
    static LogSink current;
    return current;
}

std::atomic<LogTap>& tap() {
    static std::atomic<LogTap> current{nullptr};
    return current;
}

void writeStderr(LogLevel level, std::string_view subsystem, std::string_view category,
                 std::string_view message) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // One write per line so lines from several threads never interleave.
    std::string line = fmt::format("{}.{:03d} {}[{}] <{}> {}: {}\n", stamp, now.tv_nsec / 1000000, subsystem,
                                   ::getpid(), logLevelName(level), category, message);
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "notice";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    return "info";
}

LogLevel logThreshold() {
    return threshold().load(std::memory_order_relaxed);
}

void setLogThreshold(LogLevel level) {
    threshold().store(level, std::memory_order_relaxed);
}

void setLogTap(LogTap newTap) {
    tap().store(newTap, std::memory_order_release);
}

void setLogSink(LogSink newSink) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(newSink);
}

void logMessage(LogLevel level, std::string_view category, std::string_view message) {
    logMessage(level, logSubsystem, category, message);
}

void logMessage(LogLevel level, std::string_view subsystem, std::string_view category,
                std::string_view message) {
    if (level < logThreshold()) {
        return;
    }
    if (auto feed = tap().load(std::memory_order_acquire)) {
        feed(level, subsystem, category, message);
    }
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        sink()(level, category, message);
        return;
    }
    writeStderr(level, subsystem, category, message);
}

} // namespace obrisk
