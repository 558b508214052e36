#include "App/Feedback/FeedbackSources.h"

#include "App/Feedback/BoundedReplace.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Paths.h"
#include "Runtime/RecentLog.h"
#include "Runtime/Settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char* program_invocation_short_name;

namespace obrisk {

namespace {

namespace fs = std::filesystem;

FeedbackTime modificationTime(const struct stat& info) {
    return FeedbackTime(std::chrono::duration_cast<FeedbackTime::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Up to `limit` bytes of a regular file, without following a link; nothing when it cannot be read.
std::optional<std::string> readReportStart(const fs::path& file, std::size_t limit) {
    OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        return std::nullopt;
    }
    std::string bytes(limit, '\0');
    std::size_t done = 0;
    bool failed = false;
    while (done < limit) {
        ssize_t got = ::read(fd.get(), bytes.data() + done, limit - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    if (failed || done == 0) {
        return std::nullopt;
    }
    bytes.resize(done);
    return bytes;
}

} // namespace

fs::path CrashReports::folder(const Paths& paths) {
    return paths.applicationSupport() / "CrashReports";
}

std::string CrashReports::processName() {
    return program_invocation_short_name ? std::string(program_invocation_short_name) : std::string();
}

bool CrashReports::isReportKind(std::string_view extension) {
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "ips" || lower == "crash" || lower == "hang" || lower == "spin";
}

std::optional<FeedbackTime> CrashReports::rememberLaunch(Settings& settings, FeedbackTime now) {
    std::optional<FeedbackTime> previous;
    if (auto stored = settings.string(launchKey)) {
        previous = parseISOTime(*stored);
    }
    settings.setValue(launchKey, isoMilliseconds(now));
    return previous;
}

std::vector<CrashReports::Found> CrashReports::find(const fs::path& folder, std::string_view process,
                                                    FeedbackTime now) {
    std::vector<Found> found;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return found;
    }
    const std::string dash = std::string(process) + "-";
    const std::string underscore = std::string(process) + "_";
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) {
            break;
        }
        const fs::path& path = entries->path();
        std::string name = path.filename().string();
        if (name.rfind(dash, 0) != 0 && name.rfind(underscore, 0) != 0) {
            continue;
        }
        std::string extension = path.extension().string();
        if (extension.size() < 2 || !isReportKind(std::string_view(extension).substr(1))) {
            continue;
        }
        struct stat info { };
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        FeedbackTime date = modificationTime(info);
        if (now - date <= maximumAge) {
            found.push_back({path, date});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.date > b.date; });
    return found;
}

std::vector<FeedbackReport::Crash> CrashReports::read(const fs::path& folder, std::string_view process,
                                                      FeedbackTime now) {
    std::vector<FeedbackReport::Crash> crashes;
    auto found = find(folder, process, now);
    found.resize(std::min(found.size(), maximumReports));
    for (const auto& report : found) {
        if (auto bytes = readReportStart(report.url, maximumBytes)) {
            // Through UTF-16 and back: every ill-formed sequence, a character cut at the limit
            // included, becomes U+FFFD.
            crashes.push_back({report.url.filename().string(), toUTF8(toUnicode(*bytes))});
        }
    }
    return crashes;
}

std::string ProcessLogs::recent(FeedbackTime now) {
    return recent(RecentLog::process(), now);
}

std::string ProcessLogs::recent(const RecentLog& log, FeedbackTime now) {
    auto entries = log.since(now - window);
    std::size_t first = entries.size() > maximumLines ? entries.size() - maximumLines : 0;
    std::vector<std::string> lines;
    lines.reserve(entries.size() - first);
    for (std::size_t index = first; index < entries.size(); ++index) {
        lines.push_back(line(entries[index]));
    }
    return cap(lines, maximumBytes);
}

std::string ProcessLogs::line(const RecentLogEntry& entry) {
    return isoMilliseconds(entry.time) + " " + std::string(logLevelName(entry.level)) + " [" +
           entry.subsystem + ":" + entry.category + "] " + entry.message;
}

std::string ProcessLogs::cap(const std::vector<std::string>& lines, std::size_t maxBytes) {
    std::size_t total = 0;
    std::size_t first = lines.size();
    while (first > 0 && total + lines[first - 1].size() + 1 <= maxBytes) {
        total += lines[first - 1].size() + 1;
        --first;
    }
    std::string text;
    text.reserve(total);
    for (std::size_t index = first; index < lines.size(); ++index) {
        if (index > first) {
            text += '\n';
        }
        text += lines[index];
    }
    return text;
}

} // namespace obrisk
