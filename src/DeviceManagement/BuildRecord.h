#pragma once

// One finished build and run as the history keeps it.
//
//   BuildRecord record{UUID::random(), "Shop", ":app", "gradle", "emulator-5554", finishedAt, 41.5, 52.0,
//                      BuildRecord::Outcome::succeeded};
//   JSONValue form = record.toJSON();    // dates as "2026-12-16T03:52:10Z"

#include "Runtime/JSONValue.h"
#include "Runtime/UUID.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

struct BuildRecord {
    enum class Outcome { succeeded, failed, cancelled };
    using Date = std::chrono::sys_seconds; // the history keeps whole seconds

    UUID id;
    std::string project;
    std::string selection;
    std::string tool; // "xcode" or "gradle"
    std::string device; // "unknown" when the run had none
    Date finishedAt;
    double buildSeconds = 0;
    double totalSeconds = 0;
    Outcome outcome = Outcome::succeeded;

    bool operator==(const BuildRecord&) const = default;

    // Throws std::invalid_argument for a number JSON cannot hold.
    JSONValue toJSON() const;
    // Throws JSONDecodeError for a missing or mistyped member, a date that is not whole-second
    // internet date-time text, an unknown outcome or a bad UUID.
    static BuildRecord fromJSON(const JSONValue& value);
};

std::string_view rawValue(BuildRecord::Outcome outcome) noexcept;

// "2026-12-16T03:52:10Z"; parsing accepts exactly that form.
std::string internetDateText(BuildRecord::Date date);
std::optional<BuildRecord::Date> parseInternetDate(std::string_view text);

} // namespace obrisk
