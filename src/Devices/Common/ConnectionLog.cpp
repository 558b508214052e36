#include "Devices/Common/ConnectionLog.h"

#include "Runtime/Log.h"

#include <fmt/format.h>

namespace obrisk {

void ConnectionLog::record(const std::string& event, const std::string& device, const std::string& reason) {
    static const Logger log("connection");
    auto now = clock_.now();
    std::string line;
    {
        std::lock_guard lock(mutex_);
        if (!first_) {
            first_ = now;
        }
        double seconds = std::chrono::duration<double>(now - *first_).count();
        line = fmt::format("{:.3f} {} {}: {}", seconds, device, event, reason);
        lines_.push_back(line);
        events_.push_back(fmt::format("{} {}: {}", device, event, reason));
    }
    log.info("{}", line);
}

std::vector<std::string> ConnectionLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> ConnectionLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

} // namespace obrisk
