#pragma once

// The crash reports of one simulator among the host's diagnostic reports. A report counts as the
// simulator's only when the process path it records lies in that simulator's device folder (a
// ".../CoreSimulator/Devices/<udid>/" folder, or the device folder its runtime reports, which is
// named by the same udid); every other report (the host's own programs, other simulators) is
// never listed nor read.
//
//   SimulatorCrashReports reports{folder, udid};
//   for (const auto& report : reports.list("com.example.app")) ...   // report.id is opaque
//   std::string text = reports.read(report.id);
//
// Blocking file work; ControlError with the texts agents see, or the file system's own error when
// the folder cannot be listed. Light header: standard library only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct SimulatorCrashReports {
    static constexpr std::size_t largest = 1 << 20;
    static constexpr std::size_t newest = 512;

    struct Report {
        std::string id; // SHA-256 of "<device id>/<file name>", lower-case hexadecimal
        std::string app; // the crashed app's bundle identifier, possibly empty
        std::string name; // the process name
        std::string format; // "ips" or "crash"
        // When it happened, as ISO 8601 in UTC ("2026-12-29T08:49:36Z"): the report's own time, else
        // the time its file was last written.
        std::string date;

        bool operator==(const Report&) const = default;
    };

    std::filesystem::path directory;
    std::string deviceID;
    // The simulator's own folder, when its runtime says where it is.
    std::optional<std::filesystem::path> deviceFolder{};

    // The newest 512 report files by name, oldest first, of this simulator (and of `app` when given).
    std::vector<Report> list(const std::optional<std::string>& app) const;
    // The full text of a listed report.
    std::string read(const std::string& id) const;

    // The facts of one report's text; nothing when it names no process path.
    struct Facts {
        std::string processPath;
        std::string app;
        std::string name;
        // The report's own time (seconds since 1970), when it gives one that reads.
        std::optional<std::int64_t> time;
    };
    static std::optional<Facts> facts(const std::string& text);
    // A report's time as its header, body or text writes it: "2026-12-29 08:49:36 +0100", with
    // parts of a second and the offset optional (UTC without one); none when it does not read so.
    static std::optional<std::int64_t> reportTime(std::string_view written);
    // Seconds since 1970 as ISO 8601 in UTC.
    static std::string isoDate(std::int64_t seconds);
    // Whether a process path lies in the device folder of `deviceID` (a valid UUID): a
    // CoreSimulator device folder, or `deviceFolder` when it is given and named by that UUID.
    static bool attributed(const std::string& processPath, const std::string& deviceID,
                           const std::optional<std::filesystem::path>& deviceFolder = std::nullopt);
};

} // namespace obrisk
