#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

// One line of the device log as printed with "threadtime,epoch,uid".
struct LogcatLine {
    std::int64_t milliseconds = 0;
    std::string uid;
    std::int64_t pid = 0;
    std::string level; // one character as a person sees it, in UTF-8
    std::string tag;
    std::string message;

    bool operator==(const LogcatLine&) const = default;

    // The fields of one line, or nothing when the line has another shape.
    static std::optional<LogcatLine> parse(std::string_view line);
};

} // namespace obrisk
