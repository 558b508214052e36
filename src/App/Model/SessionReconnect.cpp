/*
 * Turns the clock, a device's reported presence and the record's own fields into the next
 * reconnect step, updating the record on the way; an attempt step sets isAttempting, which the
 * holder must clear before next yields anything but wait.
 */
#include "App/Model/SessionReconnect.h"

#include "Devices/Common/ErrorText.h"

#include <fmt/format.h>

namespace obrisk {

std::string SessionReconnect::detail() const {
    if (attempts != 0 && !absentSince) {
        return fmt::format("{}, try {} of {}.", name, attempts, maximumAttempts);
    }
    return fmt::format("Waiting for {} to come back.", name);
}

SessionReconnect::Step SessionReconnect::next(Clock::TimePoint now, const Presence& presence) {
    if (isAttempting) {
        return {};
    }
    switch (presence.kind) {
    case Presence::Kind::present:
        // A return from absence or parking starts afresh: the tries go back to 0 and the first is
        // due a second later, so even a brief absence restores all four.
        if (isParked || absentSince) {
            isParked = false;
            parkedAbsent = false;
            absentSince.reset();
            attempts = 0;
            due = now + returnDelay;
        }
        if (attempts < maximumAttempts) {
            if (now < due) {
                return {};
            }
            ++attempts;
            isAttempting = true;
            return {Step::Kind::attempt, attempts, std::nullopt};
        }
        // Leaves the record as it is, so a further call with the device present gives up again.
        return {Step::Kind::giveUp, 0,
                fmt::format("Couldn't reconnect\n{} didn't reconnect after {} tries. {}", name,
                            maximumAttempts, oneLine(lastFailure.value_or(reason)))};
    case Presence::Kind::absent:
        if (isParked) {
            return {};
        }
        if (!absentSince) {
            absentSince = now;
        }
        // Counts from the first absent report: missing since 10 s, a device still waits at 69 s
        // and is parked by a call at 70 s.
        if (now - *absentSince < absentPatience) {
            return {};
        }
        isParked = true;
        parkedAbsent = true;
        return {
            Step::Kind::park, 0,
            fmt::format("Connection lost\n{} {} didn't come back within a minute. Obrisk connects again when "
                        "it returns.",
                        oneLine(reason), name)};
    case Presence::Kind::unusable:
        if (isParked) {
            return {};
        }
        isParked = true;
        return {Step::Kind::park, 0, presence.text};
    }
    return {};
}

} // namespace obrisk
