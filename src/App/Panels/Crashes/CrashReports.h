#pragma once

// The crash reports a device lists, and the rules the Crashes tab applies to them: reading the
// device's list and report replies, the filter, the cut preview, and the name offered when a
// report is saved.
//
//   std::optional<CrashReportList> list = CrashReportList::read(reply);   // none: "The report list was
//   invalid." auto shown = crashes::matching(list->reports, "  maps ");             // by name or app, any
//   case std::string file = crashes::suggestedName(report);                    // "My App_ crash_1.ips"
//
// Pure functions; any thread. Light header: standard library and the JSON value.

#include "Runtime/JSONValue.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct CrashReport {
    std::string id; // opaque: only ever sent back to the device
    std::string name;
    std::string app; // may be empty
    std::optional<std::string> format; // "ips", "crash", ... as the device says
    std::optional<std::string> date; // when it happened, ISO 8601, as the device says

    bool operator==(const CrashReport&) const = default;
};

struct CrashReportList {
    static constexpr std::size_t limit = 512;

    std::vector<CrashReport> reports;
    std::optional<std::string> coverage;

    // A reply holding an array "reports": its first 512 elements, those that are objects with
    // string "id", "name" and "app" kept in order (a "format" or "date" of another type counts as
    // absent);
    // none when the reply is no object or "reports" is no array.
    static std::optional<CrashReportList> read(const JSONValue& reply);
};

namespace crashes {

inline constexpr std::size_t previewLimit = 64000; // characters shown; a save writes everything
inline constexpr std::size_t nameLimit = 100; // characters of the name kept for the file name

inline constexpr std::string_view notSupported = "Crash reports are not supported for this target.";
inline constexpr std::string_view invalidList = "The report list was invalid.";
inline constexpr std::string_view invalidReport = "The report content was invalid.";
inline constexpr std::string_view noCrashes = "No crashes on this device.";
inline constexpr std::string_view noMatches = "No reports match.";
inline constexpr std::string_view readAll = "Save the report to read all of it.";

// The text of a "report" string in the reply; none when there is none.
std::optional<std::string> reportText(const JSONValue& reply);

// The reports whose name or app contains `search` (trimmed; ignoring case), in order; all of them
// when the trimmed search is empty.
std::vector<CrashReport> matching(const std::vector<CrashReport>& reports, std::string_view search);

// The first 64,000 characters (as a person counts them) of a report's text, and whether that cut
// anything off.
struct Preview {
    std::string_view text;
    bool cut = false;
};
Preview preview(std::string_view report);

// A report as a person reads it: each line that is a whole JSON object or array (the header and
// body of an .ips report) written out indented, two spaces a level, members by name; every other
// line as it was.
std::string readable(std::string_view report);

// What the preview shows of a report: its first 64,000 characters, made readable, and whether that
// cut anything off. The cut counts the report's own characters, not the indentation added to them.
struct ShownPreview {
    std::string text;
    bool cut = false;
};
ShownPreview shownPreview(std::string_view report);

// The name offered for saving: the first 100 characters of the report's name, every scalar that is
// no letter, mark, number, hyphen, underscore or space turned into "_", trimmed ("Crash Report"
// when nothing is left), then ".ips" or ".crash" when that is the report's format, else ".txt".
std::string suggestedName(const CrashReport& report);

} // namespace crashes

} // namespace obrisk
