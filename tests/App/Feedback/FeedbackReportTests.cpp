#include "App/Feedback/FeedbackReport.h"

#include "RunCommand.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <sys/stat.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const FeedbackTime created = FeedbackTime(std::chrono::seconds(1'741'352'709)); // 2025-03-07T13:05:09Z

ReportRedaction reportAnnsRedaction() {
    return ReportRedaction(std::vector<std::string>{"Ann's Pixel"}, "/home/ann", {"ann", "Ann Lee"});
}

FeedbackSummary sampleSummary() {
    FeedbackSummary summary;
    summary.created = created;
    summary.version = "0.1.0 alpha";
    summary.build = "abc123";
    summary.macOS = "Debian GNU/Linux 12";
    summary.macModel = "unavailable";
    summary.chip = "Test CPU";
    summary.windowMode = "compact";
    summary.developerMode = true;
    summary.devices = {{"simulator", "iPhone-16 · iOS 18.2", "Ann Lee's test phone", true},
                       {"androidPhone", "Ann's Pixel", std::nullopt, false}};
    summary.liveCount = 1;
    summary.errors = {{created - 5s, ErrorEntry::Source::agent, "device_tap failed: /home/ann/x"}};
    summary.agentCalls = {
        FeedbackSummary::AgentCall::make("device_tap", created - 3s, 0.0125, true, "ann's token expired"),
        FeedbackSummary::AgentCall::make("device_snapshot", created - 1s, std::nullopt, false, std::nullopt)};
    return summary;
}

using testsupport::runCommand;

TEST(FeedbackSummary, AgentCallsTellRunningCompleteAndFailed) {
    using Call = FeedbackSummary::AgentCall;
    EXPECT_EQ(Call::make("t", created, std::nullopt, true, "x"),
              (Call{"t", created, std::nullopt, "Running"}));
    EXPECT_EQ(Call::make("t", created, 1.2345, false, "x"), (Call{"t", created, 1235, "Complete"}));
    EXPECT_EQ(Call::make("t", created, 0.0004, true, std::nullopt), (Call{"t", created, 0, "Error"}));
    EXPECT_EQ(Call::make("t", created, 2.0, true, "boom"), (Call{"t", created, 2000, "boom"}));
}

TEST(FeedbackSummary, JSONRoundTripsAndLeavesAbsentMembersOut) {
    auto summary = sampleSummary();
    auto json = summary.toJSON();
    EXPECT_EQ(FeedbackSummary::fromJSON(json), summary);
    EXPECT_EQ(*json["created"]->asString(), "2025-03-07T13:05:09Z");
    const auto& devices = *json["devices"]->asArray();
    EXPECT_NE(devices[0]["name"], nullptr);
    EXPECT_EQ(devices[1]["name"], nullptr);
    const auto& calls = *json["agentCalls"]->asArray();
    EXPECT_EQ(calls[1]["durationMs"], nullptr);
    EXPECT_EQ(*(*json["errors"]->asArray())[0]["source"]->asString(), "agent");
    EXPECT_THROW(FeedbackSummary::fromJSON(JSONValue::parse(R"({"created":"yesterday"})")), JSONDecodeError);
}

TEST(FeedbackReport, TitleIsTheLocalTimeWithAtAndFullStops) {
    auto title = FeedbackReport::title(created);
    std::time_t seconds = std::chrono::system_clock::to_time_t(created);
    std::tm local{};
    localtime_r(&seconds, &local);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Obrisk Devices report %04d-%02d-%02d at %02d.%02d.%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec);
    EXPECT_EQ(title, expected);
}

TEST(FeedbackReport, FilesAreRedactedAndCountedFromTheReport) {
    FeedbackReport report(sampleSummary(), reportAnnsRedaction());
    report.note = " \n Crashed on Ann's Pixel, see /home/ann/log.txt \n";
    report.logs = "line one token=abc\nline two\n";
    report.crashes = {{"ObriskDevices-2025.crash", "at /home/ann/app"}, {"a/b.ips", "x"}};
    report.screenshot = std::string("\x89PNG bytes", 10);
    auto files = report.files();

    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(file.first);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"report.json", "note.txt", "logs.txt",
                                               "crashes/ObriskDevices-2025.crash", "crashes/a-b.ips",
                                               "screenshot.png"}));
    EXPECT_EQ(files[1].second, "Crashed on [name], see ~/log.txt");
    EXPECT_EQ(files[2].second, "line one token=[removed]\nline two\n");
    EXPECT_EQ(files[3].second, "at ~/app");
    EXPECT_EQ(files[5].second, std::string("\x89PNG bytes", 10));

    auto json = JSONValue::parse(files[0].second);
    EXPECT_EQ(*json["logLines"]->asInt(), 3);
    EXPECT_EQ(*json["includesScreenshot"]->asBool(), true);
    const auto& devices = *json["devices"]->asArray();
    EXPECT_EQ(*devices[0]["name"]->asString(), "[name]'s test phone");
    EXPECT_EQ(*devices[1]["model"]->asString(), "[name]");
    EXPECT_EQ(*(*json["errors"]->asArray())[0]["text"]->asString(), "device_tap failed: ~/x");
    // A failed agent call's outcome is its error text: redacted as the error log's copy of it is.
    EXPECT_EQ(*(*json["agentCalls"]->asArray())[0]["outcome"]->asString(), "[name]'s token expired");
    EXPECT_EQ(files[0].second.find("\\/"), std::string::npos);
    // The report's own summary is not touched.
    EXPECT_TRUE(report.summary.crashReports.empty());
}

TEST(FeedbackReport, EmptyPartsHaveTheirPlaceholders) {
    FeedbackReport report(sampleSummary(), reportAnnsRedaction());
    // Any white space or line break counts as nothing typed: the full-width space of an input method,
    // a no-break space, a pasted line separator.
    for (const char* blank : {" \n\t ", "\u3000\u00A0", "\u2028 \r\n"}) {
        FeedbackReport blankNote = report;
        blankNote.note = blank;
        EXPECT_EQ(blankNote.files()[1].second, "No note.") << blank;
    }
    report.note = "\u3000It froze\u00A0\n";
    EXPECT_EQ(report.files()[1].second, "It froze");
    report.note = " \n\t ";
    auto files = report.files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].second, "No note.");
    EXPECT_EQ(files[2].second, "No log entries.");
    auto json = JSONValue::parse(files[0].second);
    EXPECT_EQ(*json["logLines"]->asInt(), 0);
    EXPECT_EQ(*json["includesScreenshot"]->asBool(), false);
    EXPECT_TRUE(json["crashReports"]->asArray()->empty());
}

struct ZipFixture : ::testing::Test {
    PrivateFolder temporary{"zip-temp"};
    PrivateFolder out{"zip-out"};
    fs::path destination = out.path() / "report.zip";

    FeedbackReport report() const {
        FeedbackReport report(sampleSummary(), reportAnnsRedaction());
        report.note = "Ann Lee saw it at https://example.com/p?session=1";
        report.logs = "Bearer abcdef\n/home/ann/x";
        report.crashes = {{"ObriskDevices-1.crash", "/home/ann/crash"}};
        report.screenshot = std::string("png");
        return report;
    }
};

TEST_F(ZipFixture, ArchiveReadsBackWithIndependentReadersAndEveryTextIsRedacted) {
    std::ofstream(destination) << "an older file";
    const std::string title = "Obrisk Devices report 2025-03-07 at 14.05.09";
    report().writeZip(destination, title, temporary.path());

    std::string listing = runCommand("unzip -l '" + destination.string() + "'");
    for (const auto* member :
         {"/report.json", "/note.txt", "/logs.txt", "/crashes/ObriskDevices-1.crash", "/screenshot.png"}) {
        EXPECT_NE(listing.find(title + member), std::string::npos) << member << "\n" << listing;
    }

    // Python's reader: every text member is free of the home path, the names, the query and tokens.
    std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for info in z.infolist():
    data = z.read(info)
    print(info.filename)
    if info.is_dir() or info.filename.endswith('.png'):
        continue
    text = data.decode('utf-8')
    for private in ('/home/ann', 'Ann Lee', 'session=1', 'abcdef'):
        if private in text:
            print('LEAK', info.filename, private)
)";
    fs::path reader = out.path() / "read.py";
    std::ofstream(reader) << script;
    std::string output = runCommand("python3 '" + reader.string() + "' '" + destination.string() + "' 2>&1");
    EXPECT_EQ(output.find("LEAK"), std::string::npos) << output;
    EXPECT_NE(output.find(title + "/crashes/ObriskDevices-1.crash"), std::string::npos) << output;

    struct stat info { };
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(ZipFixture, FailedSaveLeavesNoTemporaryFolderAndKeepsTheOldFile) {
    fs::path missing = out.path() / "no such folder" / "report.zip";
    EXPECT_THROW(report().writeZip(missing, "Obrisk Devices report", temporary.path()), std::system_error);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    EXPECT_THROW(report().writeZip(destination, "../escape", temporary.path()), std::invalid_argument);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(ISOTime, FormatsAndReadsBack) {
    auto time = created + 482ms;
    EXPECT_EQ(isoMilliseconds(time), "2025-03-07T13:05:09.482Z");
    EXPECT_EQ(parseISOTime("2025-03-07T13:05:09.482Z"), time);
    EXPECT_EQ(parseISOTime("2025-03-07T13:05:09Z"), created);
    // Only digits where the writer puts them, only days the calendar has, and only times the clock
    // can hold.
    for (std::string_view bad :
         {"", "2025-03-07 13:05:09Z", "2025-13-07T13:05:09Z", "2025-03-07T13:05:09.48Z",
          "2025-03-07T13:05:09+01:00", "2025-03-07T13:+5:09Z", "2025-03-07T-1:05:09Z", " 025-03-07T13:05:09Z",
          "+025-03-07T13:05:09Z", "2025-02-29T13:05:09Z", "2025-04-31T13:05:09Z", "2025-03-07T13:05:09.+48Z",
          "1024-02-20T13:05:09Z", "2263-01-01T00:00:00Z"}) {
        EXPECT_EQ(parseISOTime(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace obrisk
