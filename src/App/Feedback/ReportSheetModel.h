#pragma once

// The logic of the "Send Feedback" sheet, free of any toolkit: what the person typed, whether a
// window screenshot goes in (and the very picture that will), what the report holds, and saving it
// where the person chooses. A view binds to the observable properties and calls the operations;
// everything runs on the main executor, and blocking work (crash reports, logs, the archive) runs
// on threads of its own.
//
//   auto sheet = std::make_shared<ReportSheetModel>(main, host, platform, sources);
//   sheet->start();                          // when first shown: counts crash reports, first capture
//   sheet->note.set(typed);
//   sheet->setIncludesScreenshot(true);      // captures the window now, not at save time
//   sheet->save();                           // save panel, then the archive; message tells the outcome
//
// Moderately light: standard library, Observable and the feedback report types.

#include "App/Feedback/FeedbackReport.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class MainExecutor;

// What the sheet needs of the app model; the model implements it. Called on the main thread.
class FeedbackHost {
public:
    virtual ~FeedbackHost() = default;
    // A real iPhone or Android phone is live: its screen is personal, so no window picture.
    virtual bool hasLivePhysicalDevice() const = 0;
    // The summary of this instant: every field but crash reports, log lines and screenshot.
    virtual FeedbackSummary feedbackSummary(FeedbackTime now) = 0;
    // A fresh redaction from the current names, the home folder and the account.
    virtual ReportRedaction feedbackRedaction() = 0;
    // The Copy Diagnostics text of the shown device, already scrubbed.
    virtual std::string diagnostics() = 0;
};

// What the sheet needs of the toolkit; the view implements it. Called on the main thread; each
// `done` may be called on any thread, exactly once.
class ReportSheetPlatform {
public:
    virtual ~ReportSheetPlatform() = default;
    // PNG bytes of the app's stage window, or nothing when it cannot be taken.
    virtual void captureWindow(std::function<void(std::optional<std::string> png)> done) = 0;
    // The save panel ("Save Report", proposing `proposedName` on the Desktop); nothing when cancelled.
    virtual void chooseDestination(const std::string& proposedName,
                                   std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // Shows the saved file in the file manager.
    virtual void reveal(const std::filesystem::path& file) = 0;
    virtual void copyText(const std::string& text) = 0;
    // Closes the hosting dialog.
    virtual void dismiss() = 0;
};

// Where the report's crash reports and logs come from; the defaults read the app's own.
struct ReportSources {
    std::filesystem::path crashFolder;
    std::string processName;
    std::function<FeedbackTime()> now;
    std::function<std::string(FeedbackTime)> recentLogs;
    std::function<std::size_t()> problemCount;

    static ReportSources process();
};

class ReportSheetModel : public std::enable_shared_from_this<ReportSheetModel> {
public:
    static constexpr std::string_view title = "Send Feedback";
    static constexpr std::string_view subtitle =
        "Save a report and share it yourself. Nothing leaves this computer on its own.";
    static constexpr std::string_view noteHeading = "What happened?";
    static constexpr std::string_view notePlaceholder = "The steps, and what you expected instead";
    static constexpr std::string_view screenshotToggle = "Include a screenshot of the Obrisk window";
    static constexpr std::string_view phoneNote =
        "Off while a phone is live, because its screen is personal.";
    static constexpr std::string_view screenshotCaution =
        "Check it before saving. It shows whatever the window shows.";
    static constexpr std::string_view previewLabel = "Included window screenshot";
    static constexpr std::string_view contentsHeading = "The report includes";
    static constexpr std::string_view captureFailed =
        "Couldn't take a screenshot of the window. You can still save the report.";
    static constexpr std::string_view copyDiagnosticsTitle = "Copy Diagnostics";
    static constexpr std::string_view cancelTitle = "Cancel";

    ReportSheetModel(MainExecutor& main, std::shared_ptr<FeedbackHost> host,
                     std::shared_ptr<ReportSheetPlatform> platform,
                     ReportSources sources = ReportSources::process());
    ~ReportSheetModel();
    ReportSheetModel(const ReportSheetModel&) = delete;
    ReportSheetModel& operator=(const ReportSheetModel&) = delete;

    Observable<std::string> note{""};
    Observable<bool> includesScreenshot{false};
    Observable<std::optional<std::string>> screenshot{std::nullopt};
    Observable<bool> capturing{false};
    Observable<bool> saving{false};
    Observable<int> crashCount{0};
    Observable<std::optional<std::string>> message{std::nullopt};
    Observable<bool> livePhone{false};

    // When the sheet is first shown: counts crash reports (at most 5) and runs the first capture.
    void start();
    // The checkbox; each change starts a new capture run and abandons the one before.
    void setIncludesScreenshot(bool include);
    // The app model's live-phone flag changed: a phone going live unticks the box and drops the picture.
    void setLivePhone(bool live);
    // Starts a save unless one runs or a capture is under way (the Return key lands here too).
    void save();
    void copyDiagnostics();
    void cancel();

    bool saveEnabled() const;
    bool cancelEnabled() const;
    bool checkboxEnabled() const;
    bool noteEnabled() const;
    bool showsPlaceholder() const;
    bool showsPreviewRow() const;
    std::string saveTitle() const;

    // The contents list: seven lines, with the problem and crash counts written in.
    static std::vector<std::string> contentsLines(std::size_t problems, int crashes);
    static std::string crashLine(int crashes);
    std::vector<std::string> contentsLines() const;

private:
    void captureIfNeeded();
    void captureEnded(std::uint64_t run, std::optional<std::string> png);
    void continueSave(std::filesystem::path destination, FeedbackTime instant, std::string title);

    MainExecutor& main_;
    std::shared_ptr<FeedbackHost> host_;
    std::shared_ptr<ReportSheetPlatform> platform_;
    ReportSources sources_;
    std::uint64_t captureRun_ = 0;
    int capturesInFlight_ = 0;
};

} // namespace obrisk
