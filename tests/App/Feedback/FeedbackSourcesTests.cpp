#include "App/Feedback/CrashHandler.h"
#include "App/Feedback/FeedbackSources.h"

#include "Runtime/Paths.h"
#include "Runtime/RecentLog.h"
#include "Runtime/Settings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const FeedbackTime now = FeedbackTime(std::chrono::seconds(1'741'352'709));

// A file with the given content and modification time.
void putReport(const fs::path& file, std::string_view content, FeedbackTime modified) {
    std::ofstream(file, std::ios::binary) << content;
    auto since = modified.time_since_epoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::vector<std::string> namesOf(const std::vector<CrashReports::Found>& found) {
    std::vector<std::string> names;
    for (const auto& report : found) {
        names.push_back(report.url.filename().string());
    }
    return names;
}

TEST(CrashReports, FindKeepsTheProcessOwnRecentReportsNewestFirst) {
    PrivateFolder folder("crashes");
    const auto& dir = folder.path();
    putReport(dir / "ObriskDevices_2025-03-06-120000.ips", "a", now - 1h);
    putReport(dir / "ObriskDevices-2025-03-05.crash", "b", now - 2h);
    putReport(dir / "ObriskDevices-hang.HANG", "c", now - 3h);
    putReport(dir / "ObriskDevices-spin.spin", "d", now - 604'800s); // exactly 7 days: found
    putReport(dir / "ObriskDevices-old.crash", "e", now - 604'801s); // a second older: not
    putReport(dir / "ObriskDevices-future.crash", "f", now + 1h); // later than now: found
    putReport(dir / "ObriskDevices2-other.crash", "g", now); // another process
    putReport(dir / "ObriskDevicesX.crash", "h", now);
    putReport(dir / "Other-ObriskDevices-1.crash", "i", now);
    putReport(dir / "ObriskDevices-notes.txt", "j", now);
    fs::create_directory(dir / "ObriskDevices-folder.crash");
    fs::create_symlink(dir / "ObriskDevices-2025-03-05.crash", dir / "ObriskDevices-link.crash");

    EXPECT_EQ(namesOf(CrashReports::find(dir, "ObriskDevices", now)),
              (std::vector<std::string>{"ObriskDevices-future.crash", "ObriskDevices_2025-03-06-120000.ips",
                                        "ObriskDevices-2025-03-05.crash", "ObriskDevices-hang.HANG",
                                        "ObriskDevices-spin.spin"}));
    EXPECT_TRUE(CrashReports::find(dir / "missing", "ObriskDevices", now).empty());
}

TEST(CrashReports, ReadTakesTheNewestFiveAndSkipsEmptyFiles) {
    PrivateFolder folder("crashes");
    for (int index = 1; index <= 8; ++index) {
        putReport(folder.path() / ("ObriskDevices-" + std::to_string(index) + ".crash"),
                  index == 2 ? "" : "report " + std::to_string(index), now - std::chrono::minutes(index));
    }
    // 1,500,000 bytes whose limit cuts a two-byte character in half.
    std::string big(999'999, 'x');
    big += "\u00e9";
    big += std::string(500'000, 'y');
    putReport(folder.path() / "ObriskDevices-0.crash", big, now);

    auto crashes = CrashReports::read(folder.path(), "ObriskDevices", now);
    ASSERT_EQ(crashes.size(), 4u); // the newest five, less the empty one
    EXPECT_EQ(crashes[0].name, "ObriskDevices-0.crash");
    EXPECT_EQ(crashes[0].text, std::string(999'999, 'x') + "\uFFFD");
    EXPECT_EQ(crashes[1], (FeedbackReport::Crash{"ObriskDevices-1.crash", "report 1"}));
    EXPECT_EQ(crashes[2].name, "ObriskDevices-3.crash");
    EXPECT_EQ(crashes[3].name, "ObriskDevices-4.crash");
}

TEST(CrashReports, LaunchMarkerReturnsThePreviousLaunch) {
    MemorySettings settings;
    EXPECT_EQ(CrashReports::rememberLaunch(settings, now), std::nullopt);
    EXPECT_EQ(CrashReports::rememberLaunch(settings, now + 1h), now);
    settings.setValue(CrashReports::launchKey, std::int64_t(5));
    EXPECT_EQ(CrashReports::rememberLaunch(settings, now + 2h), std::nullopt);
    EXPECT_EQ(CrashReports::rememberLaunch(settings, now + 3h), now + 2h);
}

RecentLogEntry logEntry(FeedbackTime time, LogLevel level, std::string category, std::string message) {
    return {time, level, std::move(category), std::move(message)};
}

TEST(ProcessLogs, LinesOfTheLastFifteenMinutesInTheirFormat) {
    RecentLog log;
    log.append(logEntry(now - 16min, LogLevel::info, "pool", "too old"));
    log.append(logEntry(now - 15min + 482ms, LogLevel::fault, "", "bad"));
    log.append(logEntry(now - 1s, LogLevel::debug, "session", "tap"));
    RecentLogEntry corners = logEntry(now - 500ms, LogLevel::info, "connection", "inspected");
    corners.subsystem = "com.obrisk.devices";
    log.append(corners);
    EXPECT_EQ(ProcessLogs::recent(log, now),
              "2025-03-07T12:50:09.482Z fault [local.obrisk.devices:] bad\n"
              "2025-03-07T13:05:08.000Z debug [local.obrisk.devices:session] tap\n"
              "2025-03-07T13:05:08.500Z info [com.obrisk.devices:connection] inspected");
    EXPECT_EQ(ProcessLogs::recent(RecentLog(), now), "");
}

TEST(ProcessLogs, KeepsTheNewestLinesWithinTheBudgets) {
    RecentLog log(10'000, 10'000'000);
    for (int index = 0; index < 5000; ++index) {
        log.append(logEntry(now - 1s, LogLevel::info, "c", std::to_string(index)));
    }
    std::string text = ProcessLogs::recent(log, now);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3999);
    EXPECT_EQ(text.substr(text.size() - 4), "4999");
    EXPECT_NE(text.find("] 1000\n"), std::string::npos);
    EXPECT_EQ(text.find("] 999\n"), std::string::npos);

    // The first line that does not fit stops the walk, even when an older one would fit.
    EXPECT_EQ(ProcessLogs::cap({"old", "longer line", "new"}, 8), "new");
    EXPECT_EQ(ProcessLogs::cap({"a", "b"}, 4), "a\nb");
    EXPECT_EQ(ProcessLogs::cap({"a", std::string(20, 'x')}, 10), "");
}

// Runs `crash` in a child process with the handler installed; returns how the child ended.
int crashInChild(const fs::path& folder, void (*crash)()) {
    pid_t child = ::fork();
    if (child == 0) {
        CrashHandler::install(folder, "ObriskDevices");
        crash();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// A fault in a frame of its own, kept out of line so that the report has it to name.
[[gnu::noinline]] void crashInsideANamedFrame() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

TEST(CrashHandler, TheReportNamesTheFaultingFrame) {
    PrivateFolder folder("crash-handler-names");
    fs::path reports = folder.path() / "CrashReports";
    int status = crashInChild(reports, [] { crashInsideANamedFrame(); });
    ASSERT_TRUE(WIFSIGNALED(status));
    auto crashes = CrashReports::read(reports, "ObriskDevices", FeedbackTime::clock::now());
    ASSERT_EQ(crashes.size(), 1u);
    const std::string& text = crashes[0].text;
    // The frames of this executable are named with their function, file and line.
    const std::size_t symbolized = text.find("\nSymbolized (");
    ASSERT_NE(symbolized, std::string::npos) << text;
    const std::string named = text.substr(symbolized);
    EXPECT_NE(named.find("crashInsideANamedFrame"), std::string::npos) << text;
    EXPECT_NE(named.find("FeedbackSourcesTests.cpp:"), std::string::npos) << text;
}

TEST(CrashHandler, FatalSignalLeavesAReportThatFindAndReadSee) {
    struct Case {
        void (*crash)();
        int signal;
        const char* line;
    };
    const Case cases[] = {
        {[] { ::raise(SIGSEGV); }, SIGSEGV, "Signal: 11 (SIGSEGV)"},
        {[] { std::abort(); }, SIGABRT, "Signal: 6 (SIGABRT)"},
    };
    for (const auto& [crash, signal, line] : cases) {
        PrivateFolder folder("crash-handler");
        fs::path reports = folder.path() / "CrashReports";
        int status = crashInChild(reports, crash);
        ASSERT_TRUE(WIFSIGNALED(status)) << line;
        EXPECT_EQ(WTERMSIG(status), signal);

        auto found = CrashReports::find(reports, "ObriskDevices", FeedbackTime::clock::now());
        ASSERT_EQ(found.size(), 1u) << line;
        struct stat info { };
        ASSERT_EQ(::stat(found[0].url.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        auto crashes = CrashReports::read(reports, "ObriskDevices", FeedbackTime::clock::now());
        ASSERT_EQ(crashes.size(), 1u);
        const auto& text = crashes[0].text;
        EXPECT_EQ(text.rfind("Process: ObriskDevices [", 0), 0u) << text;
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_NE(text.find("\nBacktrace:\n"), std::string::npos) << text;
        // At least one frame follows.
        EXPECT_GT(text.size(), text.find("\nBacktrace:\n") + 12) << text;
    }
}

} // namespace
} // namespace obrisk
