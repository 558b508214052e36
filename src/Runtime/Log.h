#pragma once

// One logging facade for every part of the system (subsystem "local.obrisk.devices", unless a
// logger names another).
//
//   Logger log("pool");
//   Logger corners("com.obrisk.devices", "connection");   // under a subsystem of its own
//   log.info("leased {} for {}", device, client);
//   log.error("could not start {}: {}", tool, error.what());
//
// Never log a secret: tokens, keys and passwords are left out or shown as "<redacted>".
// Light header: {fmt} core only.

#include <fmt/core.h>

#include <functional>
#include <string>
#include <string_view>

namespace obrisk {

enum class LogLevel { debug, info, notice, error, fault };

inline constexpr std::string_view logSubsystem = "local.obrisk.devices";

// Writes one message; thread-safe. Messages below the threshold are dropped.
void logMessage(LogLevel level, std::string_view category, std::string_view message);
// The same under another subsystem than the usual one.
void logMessage(LogLevel level, std::string_view subsystem, std::string_view category,
                std::string_view message);

// Lowest level written; from OBRISK_LOG_LEVEL (debug, info, notice, error, fault) at start, default info.
LogLevel logThreshold();
void setLogThreshold(LogLevel level);

// Replaces where messages go (tests capture them); an empty function restores stderr.
using LogSink = std::function<void(LogLevel, std::string_view category, std::string_view message)>;
void setLogSink(LogSink sink);

std::string_view logLevelName(LogLevel level);

// Called with every message written, wherever it goes (the process's recent log keeps them); none
// until set, and a null tap turns it off again. A plain function, read without a lock on every message.
using LogTap = void (*)(LogLevel, std::string_view subsystem, std::string_view category,
                        std::string_view message);
void setLogTap(LogTap tap);

class Logger {
public:
    explicit Logger(std::string category) : Logger(logSubsystem, std::move(category)) { }
    Logger(std::string_view subsystem, std::string category)
        : subsystem_(subsystem), category_(std::move(category)) { }

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::string& category() const noexcept { return category_; }

    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void notice(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::notice, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::error, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void fault(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::fault, format, std::forward<Args>(args)...);
    }

private:
    template <class... Args>
    void write(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        if (level < logThreshold()) {
            return;
        }
        logMessage(level, subsystem_, category_, fmt::format(format, std::forward<Args>(args)...));
    }

    std::string subsystem_;
    std::string category_;
};

} // namespace obrisk
