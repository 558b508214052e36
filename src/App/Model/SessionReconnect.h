#pragma once

// The reconnect record of one device whose stream ended, and the rule that decides its next step.
//
//   SessionReconnect record = SessionReconnect::begin("iPhone 16", "The device disconnected.", now);
//   SessionReconnect::Step step = record.next(now, SessionReconnect::Presence::present());
//
// Up to four tries, pausing 0, 2, 4 and 8 s; a device missing for a minute is parked with the
// lost message and tried afresh once it returns; an unusable device is parked until it is usable.

#include "Runtime/Clock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace obrisk {

struct SessionReconnect {
    // What the inventory says of the device.
    struct Presence {
        enum class Kind : std::uint8_t { present, absent, unusable };
        Kind kind = Kind::present;
        std::optional<std::string> text; // why an unusable device cannot be used, when known

        static Presence present() { return {}; }
        static Presence absent() { return {Kind::absent, {}}; }
        static Presence unusable(std::optional<std::string> text) {
            return {Kind::unusable, std::move(text)};
        }
        bool operator==(const Presence&) const = default;
    };

    struct Step {
        enum class Kind : std::uint8_t { attempt, park, giveUp, wait };
        Kind kind = Kind::wait;
        int attempt = 0; // the try's number, for attempt
        std::optional<std::string> message; // for park (optional) and giveUp

        bool operator==(const Step&) const = default;
    };

    static constexpr std::array<std::chrono::seconds, 4> delays{
        std::chrono::seconds(0), std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8)};
    static constexpr int maximumAttempts = 4;
    static constexpr std::chrono::seconds absentPatience{60};
    static constexpr std::chrono::seconds returnDelay{1};

    std::string name;
    std::string reason; // why the stream ended
    int attempts = 0; // tries started
    bool isAttempting = false;
    bool isParked = false;
    std::optional<std::string> lastFailure;
    std::optional<Clock::TimePoint> absentSince;
    bool parkedAbsent = false;
    Clock::TimePoint due{};

    static SessionReconnect begin(std::string name, std::string reason, Clock::TimePoint now) {
        SessionReconnect record;
        record.name = std::move(name);
        record.reason = std::move(reason);
        record.due = now;
        return record;
    }

    // "<name>, try <n> of 4." while trying a present device, "Waiting for <name> to come back." otherwise.
    std::string detail() const;
    // Changes the record and decides the next step; never fails.
    Step next(Clock::TimePoint now, const Presence& presence);

    bool operator==(const SessionReconnect&) const = default;
};

} // namespace obrisk
