#pragma once

// How a request's duration reads wherever requests are listed (the web pane's request rows, the
// network pane), so that one duration reads the same everywhere.
//
//   NetworkFormat::duration(1500.0);   // "1.5 s"
//   NetworkFormat::duration(999.9);    // "999 ms"
//   NetworkFormat::duration({});       // ""
//
// Pure; any thread. Light header.

#include <optional>
#include <string>

namespace obrisk::NetworkFormat {

// Nothing: empty. From 1000 ms on: seconds to one place ("61.2 s", no larger unit). Below: whole
// milliseconds, cut toward zero ("0 ms" for -0.5). A value that is no finite number reads empty.
std::string duration(std::optional<double> milliseconds);

} // namespace obrisk::NetworkFormat
