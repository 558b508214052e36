#pragma once

// The two lines a log row shows: a header (time of day, two spaces, the source, and "  x<count>"
// for repeats) and the message with its line feeds as spaces. The time is the local hour on the
// 24-hour clock (two digits, no AM/PM marker), minute and second in the current locale's order and
// separators, without milliseconds.
//
//   LogLineText::time(row.line.atMilliseconds)   // "14:03:07"
//   LogLineText::header(row)                     // "14:03:07  Maps"
//   LogLineText::repeatMark(row)                 // "  x12", or empty for a single line
//
// Main thread only (one formatter is kept). Light header.

#include "App/Panels/Logs/LogRows.h"

#include <cstdint>
#include <string>

namespace obrisk::LogLineText {

std::string time(std::int64_t milliseconds);
// The ICU pattern `time` uses for a locale ("en_US" gives "HH:mm:ss").
std::string timePattern(const std::string& locale);
std::string header(const LogRow& row);
std::string repeatMark(const LogRow& row);
std::string message(const LogRow& row);

} // namespace obrisk::LogLineText
