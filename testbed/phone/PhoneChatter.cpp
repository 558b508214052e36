/*
 * Writes numbered log lines for the Chatter app, at a steady rate or in bursts, and reads the
 * links that ask for them. `command` parses a link and hands over to `set` or `burst`. `set`
 * stores the rate and the first due time; `advance` must then be called with the current time to
 * write what is due and move that time on. An empty `next_` means no steady writing. Bursts go out
 * at once and leave the steady schedule alone.
 */
#include "PhoneChatter.h"

#include "PhoneApps.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace obrisk::testbed {

std::optional<PhoneLogLevel> phoneLogLevel(const std::string& name) {
    static const std::map<std::string, PhoneLogLevel> levels{{"debug", PhoneLogLevel::debug},
                                                             {"info", PhoneLogLevel::info},
                                                             {"warning", PhoneLogLevel::warning},
                                                             {"error", PhoneLogLevel::error},
                                                             {"fault", PhoneLogLevel::fault}};
    auto found = levels.find(name);
    return found == levels.end() ? std::nullopt : std::optional(found->second);
}

std::string phoneLogLevelName(PhoneLogLevel level) {
    switch (level) {
    case PhoneLogLevel::debug:
        return "debug";
    case PhoneLogLevel::info:
        return "info";
    case PhoneLogLevel::warning:
        return "warning";
    case PhoneLogLevel::error:
        return "error";
    case PhoneLogLevel::fault:
        return "fault";
    }
    return "info";
}

void PhoneChatter::set(int rate, PhoneLogLevel level, PhoneClock::time_point now) {
    rate_ = std::clamp(rate, 0, maximumRate);
    level_ = level;
    next_.reset();
    // Rate 0 leaves `next_` empty and avoids the division. The first line comes one period after
    // `now`: at rate 4, 250 ms later. Calling this again restarts the wait.
    if (rate_ > 0) {
        next_ = now + std::chrono::nanoseconds(1'000'000'000 / rate_);
    }
    if (host_) {
        host_->log(PhoneApps::chatter, "Writing " + std::to_string(rate_) + " lines a second at level " +
                                           phoneLogLevelName(level));
    }
}

void PhoneChatter::burst(int lines, PhoneLogLevel level, bool interleaved) {
    lines = std::clamp(lines, 1, maximumBurst);
    ++bursts_;
    std::vector<PhoneLogLine> burst;
    burst.reserve(static_cast<std::size_t>(lines));
    std::string prefix = "Burst " + std::to_string(bursts_) + " line ";
    std::string total = " of " + std::to_string(lines);
    for (int i = 1; i <= lines; ++i) {
        // Even lines go to the second thread: of 5 lines, 2 and 4 carry thread number 1.
        bool worker = interleaved && i % 2 == 0;
        burst.push_back(
            {level, prefix + std::to_string(i) + total + (worker ? " from the worker" : ""), worker ? 1 : 0});
    }
    if (host_) {
        host_->logAll(PhoneApps::chatter, burst);
    }
}

bool PhoneChatter::advance(PhoneClock::time_point at, bool running) {
    if (!next_) {
        return false;
    }
    // Only the schedule is dropped here; `rate_` keeps its value until `set` or `end` changes it.
    if (!running || rate_ <= 0) {
        next_.reset();
        return false;
    }
    const auto period = std::chrono::nanoseconds(1'000'000'000 / rate_);
    std::vector<PhoneLogLine> due;
    // One call writes at most a second's worth of lines, which bounds the batch after a long gap.
    while (*next_ <= at && due.size() < static_cast<std::size_t>(rate_)) {
        ++steady_;
        due.push_back({level_, "Steady line " + std::to_string(steady_) + " at " + std::to_string(rate_) +
                                   " a second"});
        *next_ += period;
    }
    // A phone that stood still for over a second goes on from now rather than flooding the log.
    if (*next_ <= at) {
        next_ = at + period;
    }
    if (due.empty()) {
        return false;
    }
    if (host_) {
        host_->logAll(PhoneApps::chatter, due);
    }
    return true;
}

bool PhoneChatter::command(const std::string& url, PhoneClock::time_point now) {
    static const std::string scheme = "chatter://";
    // The length check comes first so that `equal` can't read past the end of a short URL. Only
    // the scheme ignores case; the verb and the query names must match exactly.
    if (url.size() < scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
        return false;
    }
    std::string rest = url.substr(scheme.size());
    std::string verb = rest.substr(0, rest.find('?'));
    std::map<std::string, std::string> query;
    if (auto mark = rest.find('?'); mark != std::string::npos) {
        std::string pairs = rest.substr(mark + 1);
        for (std::size_t from = 0; from <= pairs.size();) {
            // Without another '&' the end is the text's length, so `from` ends up one past it and
            // the loop stops. A name given twice keeps its last value, and a pair without '=' is
            // skipped.
            std::size_t end = std::min(pairs.find('&', from), pairs.size());
            std::string pair = pairs.substr(from, end - from);
            std::size_t equals = pair.find('=');
            if (equals != std::string::npos) {
                query[pair.substr(0, equals)] = pair.substr(equals + 1);
            }
            from = end + 1;
        }
    }
    auto number = [&](const std::string& name, int fallback) -> std::optional<int> {
        auto found = query.find(name);
        if (found == query.end()) {
            return fallback;
        }
        try {
            std::size_t used = 0;
            int value = std::stoi(found->second, &used);
            // The whole value must be a number: "12x" uses 2 of 3 characters and is refused, as is
            // one too large for an int. Only a missing name gets the fallback.
            return used == found->second.size() ? std::optional(value) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    // A link without a level keeps the current one; an unknown name fails before anything changes.
    std::optional<PhoneLogLevel> level = level_;
    if (auto found = query.find("level"); found != query.end()) {
        level = phoneLogLevel(found->second);
    }
    if (!level) {
        return false;
    }
    if (verb == "set") {
        auto rate = number("rate", rate_);
        // A negative rate is refused here, while one above the maximum passes and is clamped by
        // `set`.
        if (!rate || *rate < 0) {
            return false;
        }
        set(*rate, *level, now);
        return true;
    }
    if (verb == "burst") {
        auto lines = number("lines", 3000);
        auto interleaved = number("interleaved", 0);
        if (!lines || *lines < 1 || !interleaved) {
            return false;
        }
        burst(*lines, *level, *interleaved != 0);
        return true;
    }
    return false;
}

// The level and the line counters survive, so a later process goes on numbering where this one
// stopped.
void PhoneChatter::end() {
    rate_ = 0;
    next_.reset();
}

} // namespace obrisk::testbed
