#pragma once

// What a report gathers that the person cannot easily collect by hand, limited to the app's own
// process: its crash reports of the last seven days and its log of the last 15 minutes. Also the
// launch marker that tells, at the next launch, whether the app ended abnormally.
//
//   auto previous = CrashReports::rememberLaunch(settings, now);           // stores now
//   auto found = CrashReports::find(CrashReports::folder(Paths::process()), CrashReports::processName(),
//   now); auto crashes = CrashReports::read(folder, process, now);               // newest 5, 1 MB each
//   std::string logs = ProcessLogs::recent(now);                           // 4,000 lines, 1.5 MB
//
// Nothing here fails: what cannot be read is left out. find, read and recent touch files or take
// a lock: run them off the main thread. Light header: standard library only.

#include "App/Feedback/FeedbackReport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class Paths;
class RecentLog;
class Settings;
struct RecentLogEntry;

class CrashReports {
public:
    struct Found {
        std::filesystem::path url;
        FeedbackTime date;

        friend bool operator==(const Found&, const Found&) = default;
    };

    static constexpr std::string_view launchKey = "feedbackLastLaunch";
    static constexpr std::chrono::seconds maximumAge{604'800};
    static constexpr std::size_t maximumReports = 5;
    static constexpr std::size_t maximumBytes = 1'000'000;

    // The folder the app's crash handler writes into: "CrashReports" in the app's data folder.
    static std::filesystem::path folder(const Paths& paths);
    // The running executable's name, as crash reports are named after it.
    static std::string processName();
    // Whether `extension` (without the dot, any letter case) names a crash, hang or spin report.
    static bool isReportKind(std::string_view extension);

    // The date of the previous launch (nothing on a first launch or for a value of another type);
    // stores `now` as the new marker.
    static std::optional<FeedbackTime> rememberLaunch(Settings& settings, FeedbackTime now);

    // Regular files directly in `folder` named "<process>-…" or "<process>_…" with a report
    // extension, modified at most 7 days before `now`, newest first. An unreadable folder gives
    // none.
    static std::vector<Found> find(const std::filesystem::path& folder, std::string_view process,
                                   FeedbackTime now);

    // The newest 5 found reports, each as its file name and up to its first 1,000,000 bytes as
    // text (invalid UTF-8 replaced); empty or unreadable files are skipped.
    static std::vector<FeedbackReport::Crash> read(const std::filesystem::path& folder,
                                                   std::string_view process, FeedbackTime now);
};

class ProcessLogs {
public:
    static constexpr std::chrono::seconds window{900};
    static constexpr std::size_t maximumLines = 4000;
    static constexpr std::size_t maximumBytes = 1'500'000;

    // The process's log from `now` minus 15 minutes, one line per entry, oldest first:
    // "2025-03-07T13:05:09.482Z error [local.obrisk.devices:pool] message".
    static std::string recent(FeedbackTime now);
    static std::string recent(const RecentLog& log, FeedbackTime now);

    static std::string line(const RecentLogEntry& entry);

    // The newest lines that fit in `maxBytes` (each counted with its line feed), joined in order;
    // stops at the first line that does not fit.
    static std::string cap(const std::vector<std::string>& lines, std::size_t maxBytes);
};

} // namespace obrisk
