#pragma once

// The filter arguments of device_logs, read from a call and applied to the lines a device returned:
//
//   ControlLogFilter filter(args);       // "level", "contains", "process", "excludeProcess"
//   if (filter.isActive())
//       kept = filter.lastAccepted(lines, limit);
//
// A line without a process counts as the process "system" here (so "process": "system" keeps
// such lines and "excludeProcess": ["system"] drops them); the text query sees an empty process.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Session/LogQuery.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class ControlLogFilter {
public:
    // How many lines a filtered read asks the device for before filtering.
    static constexpr std::int64_t window = 20000;

    ControlLogFilter() = default;
    // Reads "level" (exactly one of the five level names), "contains" (an empty text is no query),
    // "process" and "excludeProcess", in that order; throws ControlInvalid at the first bad one.
    explicit ControlLogFilter(const ControlArgs& args);

    std::optional<ControlLogLevel> minimum;
    std::optional<LogQuery> query;
    std::optional<std::string> process;
    std::set<std::string, std::less<>> excluded;

    bool isActive() const noexcept;
    bool accepts(const ControlLogLine& line) const;
    // The last `limit` accepted lines, oldest first.
    std::vector<ControlLogLine> lastAccepted(const std::vector<ControlLogLine>& lines,
                                             std::int64_t limit) const;
};

// The reply form of one line: {"atMs", "level", "message"} and "process" when the line has one.
JSONValue logLineJSON(const ControlLogLine& line);

} // namespace obrisk
