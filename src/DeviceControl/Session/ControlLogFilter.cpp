#include "DeviceControl/Session/ControlLogFilter.h"

#include <algorithm>

namespace obrisk {

ControlLogFilter::ControlLogFilter(const ControlArgs& args) {
    if (auto level = args.optionalString("level")) {
        // The short "warn" of the search field is not a level name here.
        minimum = choiceFromRaw<ControlLogLevel>(*level);
        if (!minimum) {
            throw ControlInvalid("level must be one of debug, info, warning, error, fault.");
        }
    }
    if (auto contains = args.optionalString("contains"); contains && !contains->empty()) {
        query.emplace(*contains);
    }
    process = args.optionalString("process");
    for (std::string& name : args.strings("excludeProcess")) {
        excluded.insert(std::move(name));
    }
}

bool ControlLogFilter::isActive() const noexcept {
    return minimum || query || process || !excluded.empty();
}

bool ControlLogFilter::accepts(const ControlLogLine& line) const {
    if (minimum && rank(line.level) < rank(*minimum)) {
        return false;
    }
    std::string_view name = line.process ? std::string_view(*line.process) : std::string_view("system");
    if (process && name != *process) {
        return false;
    }
    if (excluded.contains(name)) {
        return false;
    }
    return !query || query->matches(line);
}

std::vector<ControlLogLine> ControlLogFilter::lastAccepted(const std::vector<ControlLogLine>& lines,
                                                           std::int64_t limit) const {
    // Walk from the newest end so a small limit stops the scan early.
    std::vector<ControlLogLine> kept;
    for (auto line = lines.rbegin(); line != lines.rend() && std::int64_t(kept.size()) < limit; ++line) {
        if (accepts(*line)) {
            kept.push_back(*line);
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

JSONValue logLineJSON(const ControlLogLine& line) {
    JSONObject out{{"atMs", line.atMilliseconds}, {"level", rawValue(line.level)}, {"message", line.message}};
    if (line.process) {
        out.emplace("process", *line.process);
    }
    return JSONValue(std::move(out));
}

} // namespace obrisk
