#pragma once

// A problem report as the person saves it: facts about the app, the machine and the devices, their
// note, the app's recent log, its recent crash reports and an optional window picture, every text
// cleaned by one redaction, written as one ZIP archive. Nothing is sent anywhere.
//
//   FeedbackReport report(summary, redaction);
//   report.note = typed;
//   report.logs = ProcessLogs::recent(now);
//   report.crashes = CrashReports::read(folder, process, now);
//   report.writeZip(destination, FeedbackReport::title(now));   // blocking: run it off the main thread
//
// The archive holds one folder named by the title with "report.json", "note.txt", "logs.txt",
// "crashes/<name>" for each crash report and "screenshot.png" when there is one.
// Light header: standard library and the JSON value type.

#include "App/Feedback/ErrorLog.h"
#include "App/Feedback/ReportRedaction.h"
#include "Runtime/JSONValue.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

using FeedbackTime = std::chrono::system_clock::time_point;

struct FeedbackSummary {
    struct Device {
        std::string kind; // "iPhone", "simulator", "androidPhone" or "emulator"
        std::string model; // short model text
        std::optional<std::string> name; // simulators and emulators only: phones' names are personal
        bool live = false;

        friend bool operator==(const Device&, const Device&) = default;
    };

    struct AgentCall {
        std::string tool;
        FeedbackTime started;
        std::optional<std::int64_t> durationMs; // absent while the call runs
        std::string outcome; // "Running", "Complete", or the failure's text

        friend bool operator==(const AgentCall&, const AgentCall&) = default;

        // From one call of the agents' call history: no duration means still running; a failed
        // call without a text reads "Error". Durations round to the nearest millisecond.
        static AgentCall make(std::string tool, FeedbackTime started, std::optional<double> durationSeconds,
                              bool failed, std::optional<std::string> errorText);
    };

    FeedbackTime created;
    std::string version;
    std::string build;
    std::string macOS;
    std::string macModel;
    std::string chip;
    std::string windowMode; // "full" or "compact"
    bool developerMode = false;
    std::vector<Device> devices;
    std::int64_t liveCount = 0;
    std::vector<ErrorEntry> errors;
    std::vector<AgentCall> agentCalls;
    std::vector<std::string> crashReports;
    std::int64_t logLines = 0;
    bool includesScreenshot = false;

    friend bool operator==(const FeedbackSummary&, const FeedbackSummary&) = default;

    // The facts of this build and machine ("<version> alpha", build, OS, model, chip) at `now`;
    // the app model adds the rest.
    static FeedbackSummary forHost(FeedbackTime now);

    // A copy with device models and names, error texts, crash report names and agent call outcomes
    // redacted.
    FeedbackSummary redacted(const ReportRedaction& redaction) const;

    // Keys are the field names; times are ISO 8601 in UTC without fractions; absent optional
    // fields are left out. fromJSON throws JSONDecodeError.
    JSONValue toJSON() const;
    static FeedbackSummary fromJSON(const JSONValue& value);
};

class FeedbackReport {
public:
    struct Crash {
        std::string name; // the report file's name
        std::string text; // the start of its content

        friend bool operator==(const Crash&, const Crash&) = default;
    };

    using File = std::pair<std::string, std::string>; // relative path ("/" between folders), bytes

    FeedbackReport(FeedbackSummary summary, ReportRedaction redaction);

    FeedbackSummary summary;
    std::string note;
    std::string logs;
    std::vector<Crash> crashes;
    std::optional<std::string> screenshot; // PNG bytes

    const ReportRedaction& redaction() const noexcept { return redaction_; }

    // "Obrisk Devices report 2025-03-07 at 14.05.09", in the local time zone.
    static std::string title(FeedbackTime at);

    // Every file of the report, in archive order, each text redacted.
    std::vector<File> files() const;

    // Writes the files into a private temporary folder (mode 0700) under `temporaryRoot` (default:
    // the user's temporary folder), zips that folder and puts the archive at `destination`,
    // replacing any file there. The temporary folder is removed whatever happens. Blocking; throws
    // std::system_error (or std::runtime_error from the archive writer) on failure.
    void writeZip(const std::filesystem::path& destination, const std::string& title,
                  const std::filesystem::path& temporaryRoot = {}) const;

private:
    ReportRedaction redaction_;
};

// Pretty-printed JSON with sorted keys and "/" unescaped, the form of "report.json".
std::string prettyJSON(const JSONValue& value);

// ISO 8601 in UTC: "2025-03-07T13:05:09Z", or with milliseconds "2025-03-07T13:05:09.482Z".
std::string isoSeconds(FeedbackTime time);
std::string isoMilliseconds(FeedbackTime time);
// Reads either form back; nothing for other text.
std::optional<FeedbackTime> parseISOTime(std::string_view text);

} // namespace obrisk
