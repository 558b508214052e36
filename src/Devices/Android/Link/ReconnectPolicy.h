#pragma once

// The drop budget and retry schedule of one mirrored Android stream. The owner records each drop
// and, in its reconnect loop, asks what to do next: wait, make attempt n (1 to 5), or give up.
// Times are durations from a fixed origin of one continuous clock (only differences matter).
//
//   ReconnectPolicy policy;
//   policy.dropped(now, "Frames stopped arriving");
//   auto decision = policy.next(now, devicePresent);   // Wait{0.25 s}, Attempt{1}, ...
//   // after a successful reconnection: policy.attempts = 0; policy.due.reset();
//
// Five drops counted within two minutes give up whatever the attempts; a drop while a
// reconnection is pending replaces the reason only.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <variant>

namespace obrisk {

struct ReconnectPolicy {
    using Duration = std::chrono::nanoseconds;

    static constexpr Duration window = std::chrono::seconds(120);
    static constexpr Duration firstDelay = std::chrono::milliseconds(250);
    static constexpr int maxAttempts = 5;
    static constexpr std::size_t maxDrops = 4;

    struct Wait {
        Duration duration;
        bool operator==(const Wait&) const = default;
    };
    struct Attempt {
        int number;
        bool operator==(const Attempt&) const = default;
    };
    struct Exhausted {
        std::string reason;
        bool operator==(const Exhausted&) const = default;
    };
    struct TooManyDrops {
        std::string message;
        bool operator==(const TooManyDrops&) const = default;
    };
    struct Gone {
        bool operator==(const Gone&) const = default;
    };
    using Decision = std::variant<Wait, Attempt, Exhausted, TooManyDrops, Gone>;

    // Attempts since the last success; when the next one is due (none: nothing pending); why the
    // stream dropped or the last attempt failed; the drops counted in the last two minutes.
    int attempts = 0;
    std::optional<Duration> due;
    std::string reason = "Frames stopped arriving";
    std::deque<Duration> drops;

    // The delay after attempt `number` (1 to 4) before the next one.
    static Duration delayAfter(int number);

    void dropped(Duration at, std::string why);
    Decision next(Duration at, bool alive);

private:
    void forgetOldDrops(Duration at);
};

} // namespace obrisk
