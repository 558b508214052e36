#pragma once

// The agents' recent calls as problem reports list them. The control host gives the real one.
// Light header: standard library only.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class RecentAgentCalls {
public:
    struct Call {
        std::string tool;
        std::chrono::system_clock::time_point started;
        std::optional<double> durationSeconds; // absent while it runs
        bool failed = false;
        std::optional<std::string> errorText;
    };

    virtual ~RecentAgentCalls() = default;
    // Oldest first.
    virtual std::vector<Call> calls() const { return {}; }
};

} // namespace obrisk
