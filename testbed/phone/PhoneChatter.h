#pragma once

// The Chatter app's writer: while its process runs it writes `rate` lines a second at `level` to the
// device log, and on demand a burst of many lines in one moment. Driven by chatter:// links and by
// its screen's buttons.

#include "PhoneHost.h"
#include "PhoneTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace obrisk::testbed {

// "debug", "info", "warning", "error", "fault" and back; nothing for another name.
std::optional<PhoneLogLevel> phoneLogLevel(const std::string& name);
std::string phoneLogLevelName(PhoneLogLevel level);

class PhoneChatter {
public:
    static constexpr int maximumRate = 1000;
    static constexpr int maximumBurst = 20000;

    // Lines go to `host`'s log; none without a host.
    explicit PhoneChatter(PhoneHost* host) : host_(host) { }

    int rate() const { return rate_; }
    PhoneLogLevel level() const { return level_; }
    std::int64_t steadyLines() const { return steady_; }
    std::int64_t bursts() const { return bursts_; }
    // When the next steady line is due; none while nothing is written.
    std::optional<PhoneClock::time_point> due() const { return next_; }

    // Writes `rate` lines a second (clamped, 0 stops) at `level` from `now` on.
    void set(int rate, PhoneLogLevel level, PhoneClock::time_point now);
    // `lines` lines at `level` in one moment; interleaved, every second line comes from a second
    // thread whose write arrives a millisecond late.
    void burst(int lines, PhoneLogLevel level, bool interleaved);
    // Writes the steady lines due by `now` while the app runs; true when it wrote any.
    bool advance(PhoneClock::time_point now, bool running);
    // chatter://set?rate=<lines a second>&level=<name> and chatter://burst?lines=<n>&level=<name>
    // [&interleaved=1]; false, with nothing done, for anything else.
    bool command(const std::string& url, PhoneClock::time_point now);
    // The app's process ended: a new one starts quiet.
    void end();

private:
    PhoneHost* host_;
    int rate_ = 0;
    PhoneLogLevel level_ = PhoneLogLevel::info;
    std::optional<PhoneClock::time_point> next_;
    std::int64_t steady_ = 0; // steady lines written
    std::int64_t bursts_ = 0;
};

} // namespace obrisk::testbed
