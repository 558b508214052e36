#include "Devices/Common/ConnectionLog.h"

#include "Runtime/Log.h"

#include <fmt/format.h>

#include <string_view>

namespace obrisk {

namespace {

constexpr std::string_view category = "connection";
constexpr std::string_view unit = " seconds ";

} // namespace

void ConnectionLog::record(const std::string& event, const std::string& device, const std::string& reason) {
    static const Logger log{std::string(category)};
    std::string line;
    {
        // The first line starts the count: every line's time is taken from it, not from the launch.
        // The lines are kept in the order of their times.
        std::lock_guard lock(mutex_);
        Clock::TimePoint now = clock_.now();
        if (!began_) {
            began_ = now;
        }
        double seconds = std::chrono::duration<double>(now - *began_).count();
        line = fmt::format("{:.3f}{}{} {}: {}", seconds, unit, device, event, reason);
        kept_.append({clock_.wallNow(), LogLevel::info, std::string(category), line});
    }
    log.info("{}", line);
}

std::vector<std::string> ConnectionLog::lines() const {
    std::vector<std::string> lines;
    for (RecentLogEntry& entry : kept_.since(Clock::WallTime::min())) {
        lines.push_back(std::move(entry.message));
    }
    return lines;
}

std::vector<std::string> ConnectionLog::events() const {
    std::vector<std::string> events = lines();
    for (std::string& line : events) {
        // The time is a number without spaces, so the first unit word ends it.
        line.erase(0, line.find(unit) + unit.size());
    }
    return events;
}

} // namespace obrisk
