#include "App/Feedback/ReportSheetModel.h"

#include "App/Feedback/ErrorLog.h"
#include "App/Feedback/FeedbackSources.h"
#include "Runtime/Actor.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/Paths.h"
#include "Runtime/PlatformWords.h"

#include <fmt/core.h>

#include <algorithm>
#include <exception>
#include <thread>

namespace obrisk {

namespace {

// Runs `job` on the blocking pool and hands its result to `done` on the main executor. A job that
// ends after the main executor is gone (a sheet closed with its window) lands nowhere.
template <class T>
void runOffMain(MainExecutor& main, std::function<T()> job, std::function<void(T)> done) {
    auto run = [](std::function<T()> job, std::function<void(T)> done) -> boost::asio::awaitable<void> {
        done(co_await offload(std::move(job), "report.job"));
    };
    spawnDetached(main.executor(), run(std::move(job), std::move(done)), "report.job");
}

// The description a failed save shows, before redaction.
std::string describeFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

} // namespace

ReportSources ReportSources::process() {
    ReportSources sources;
    sources.crashFolder = CrashReports::folder(Paths::process());
    sources.processName = CrashReports::processName();
    sources.now = [] { return Clock::live().wallNow(); };
    sources.recentLogs = [](FeedbackTime now) { return ProcessLogs::recent(now); };
    sources.problemCount = [] { return ErrorLog::shared().count(); };
    return sources;
}

ReportSheetModel::ReportSheetModel(MainExecutor& main, std::shared_ptr<FeedbackHost> host,
                                   std::shared_ptr<ReportSheetPlatform> platform, ReportSources sources)
    : main_(main), host_(std::move(host)), platform_(std::move(platform)), sources_(std::move(sources)) {
    main.checkMainThread();
    livePhone.set(host_->hasLivePhysicalDevice());
}

ReportSheetModel::~ReportSheetModel() = default;

void ReportSheetModel::start() {
    std::weak_ptr<ReportSheetModel> weak = weak_from_this();
    auto folder = sources_.crashFolder;
    auto process = sources_.processName;
    auto now = sources_.now();
    runOffMain<int>(
        main_,
        [folder, process, now] {
            auto found = CrashReports::find(folder, process, now);
            return static_cast<int>(std::min(found.size(), CrashReports::maximumReports));
        },
        [weak](int count) {
            if (auto self = weak.lock()) {
                self->crashCount.set(count);
            }
        });
    captureIfNeeded();
}

void ReportSheetModel::setIncludesScreenshot(bool include) {
    if (include == includesScreenshot.get()) {
        return;
    }
    includesScreenshot.set(include);
    captureIfNeeded();
}

void ReportSheetModel::setLivePhone(bool live) {
    bool wasLive = livePhone.get();
    livePhone.set(live);
    if (live && !wasLive) {
        setIncludesScreenshot(false);
        screenshot.set(std::nullopt);
    }
}

void ReportSheetModel::captureIfNeeded() {
    // A new run abandons the one before: its picture, when it comes, is dropped.
    std::uint64_t run = ++captureRun_;
    if (!includesScreenshot.get() || livePhone.get()) {
        screenshot.set(std::nullopt);
        return;
    }
    ++capturesInFlight_;
    capturing.set(true);
    std::weak_ptr<ReportSheetModel> weak = weak_from_this();
    MainExecutor* main = &main_;
    platform_->captureWindow([weak, main, run](std::optional<std::string> png) {
        main->post([weak, run, png = std::move(png)]() mutable {
            if (auto self = weak.lock()) {
                self->captureEnded(run, std::move(png));
            }
        });
    });
}

void ReportSheetModel::captureEnded(std::uint64_t run, std::optional<std::string> png) {
    bool current = run == captureRun_ && includesScreenshot.get() && !livePhone.get();
    if (current) {
        if (png) {
            screenshot.set(std::move(png));
        } else {
            message.set(std::string(captureFailed));
            setIncludesScreenshot(false);
        }
    }
    // Busy while any run still captures, so an abandoned run keeps saving off until it ends.
    capturesInFlight_ = std::max(0, capturesInFlight_ - 1);
    capturing.set(capturesInFlight_ > 0);
}

void ReportSheetModel::save() {
    if (!saveEnabled()) {
        return;
    }
    saving.set(true);
    // One instant names the report and bounds its logs and crash reports, however long the panel
    // stays open.
    FeedbackTime instant = sources_.now();
    std::string reportTitle = FeedbackReport::title(instant);
    // The sheet stays alive until the panel answers: a place chosen after the dialog closed still
    // gets its report.
    auto self = shared_from_this();
    MainExecutor* main = &main_;
    platform_->chooseDestination(reportTitle + ".zip", [self, main, instant, reportTitle](
                                                           std::optional<std::filesystem::path> chosen) {
        main->post([self, instant, reportTitle, chosen = std::move(chosen)] {
            if (!chosen) {
                self->saving.set(false);
                return;
            }
            self->continueSave(*chosen, instant, reportTitle);
        });
    });
}

void ReportSheetModel::continueSave(std::filesystem::path destination, FeedbackTime instant,
                                    std::string title) {
    auto shot = includesScreenshot.get() && !host_->hasLivePhysicalDevice() ? screenshot.get() : std::nullopt;
    auto host = host_;
    auto platform = platform_;
    auto weak = weak_from_this();
    MainExecutor* main = &main_;

    struct Gathered {
        std::optional<std::string> logs;
        std::optional<std::vector<FeedbackReport::Crash>> crashes;
    };
    auto gathered = std::make_shared<Gathered>();

    // Everything below holds the host and the platform, not the sheet: once a place is chosen the
    // report is written and revealed even when the dialog closes meanwhile.
    // The summary is taken on the main thread while the logs and crash reports are read.
    FeedbackReport report(host->feedbackSummary(instant), host->feedbackRedaction());
    report.note = note.get();
    report.screenshot = std::move(shot);
    auto pending = std::make_shared<FeedbackReport>(std::move(report));

    auto write = [gathered, pending, host, platform, weak, main, destination, title] {
        if (!gathered->logs || !gathered->crashes) {
            return;
        }
        pending->logs = std::move(*gathered->logs);
        pending->crashes = std::move(*gathered->crashes);
        runOffMain<std::exception_ptr>(
            *main,
            [pending, destination, title]() -> std::exception_ptr {
                try {
                    pending->writeZip(destination, title);
                    return nullptr;
                } catch (...) {
                    return std::current_exception();
                }
            },
            [host, platform, weak, destination](std::exception_ptr failure) {
                std::string outcome;
                if (!failure) {
                    platform->reveal(destination);
                    outcome = fmt::format("Saved {}. Nothing was sent.", destination.filename().string());
                } else {
                    outcome = "Couldn't save the report. " +
                              host->feedbackRedaction().apply(describeFailure(failure));
                }
                if (auto self = weak.lock()) {
                    self->message.set(std::move(outcome));
                    self->saving.set(false);
                }
            });
    };

    auto recentLogs = sources_.recentLogs;
    runOffMain<std::string>(
        main_, [recentLogs, instant] { return recentLogs(instant); },
        [gathered, write](std::string logs) {
            gathered->logs = std::move(logs);
            write();
        });
    auto folder = sources_.crashFolder;
    auto process = sources_.processName;
    runOffMain<std::vector<FeedbackReport::Crash>>(
        main_, [folder, process, instant] { return CrashReports::read(folder, process, instant); },
        [gathered, write](std::vector<FeedbackReport::Crash> crashes) {
            gathered->crashes = std::move(crashes);
            write();
        });
}

void ReportSheetModel::copyDiagnostics() {
    platform_->copyText(host_->diagnostics());
}

void ReportSheetModel::cancel() {
    platform_->dismiss();
}

bool ReportSheetModel::saveEnabled() const {
    return !saving.get() && !capturing.get();
}

bool ReportSheetModel::cancelEnabled() const {
    return !saving.get();
}

bool ReportSheetModel::checkboxEnabled() const {
    return !livePhone.get() && !saving.get();
}

bool ReportSheetModel::noteEnabled() const {
    return !saving.get();
}

bool ReportSheetModel::showsPlaceholder() const {
    return note.get().empty();
}

bool ReportSheetModel::showsPreviewRow() const {
    return !livePhone.get() && includesScreenshot.get();
}

std::string ReportSheetModel::saveTitle() const {
    return saving.get() ? "Saving\u2026" : "Save Report\u2026";
}

std::string ReportSheetModel::crashLine(int crashes) {
    if (crashes == 0) {
        return "No crash reports from the last 7 days";
    }
    if (crashes == 1) {
        return "1 crash report from the last 7 days";
    }
    return fmt::format("{} crash reports from the last 7 days", crashes);
}

std::vector<std::string> ReportSheetModel::contentsLines(std::size_t problems, int crashes) {
    return {
        "Version, " + std::string(PlatformWords::system) +
            " version, computer model, window mode and Developer Mode",
        "Device kinds and models, without the names you gave them",
        problems == 1 ? std::string("1 recent problem") : fmt::format("{} recent problems", problems),
        "Recent agent calls, without their arguments",
        "Obrisk's logs from the last 15 minutes",
        crashLine(crashes),
        "Your home folder shows as ~, and tokens are removed",
    };
}

std::vector<std::string> ReportSheetModel::contentsLines() const {
    return contentsLines(sources_.problemCount ? sources_.problemCount() : 0, crashCount.get());
}

} // namespace obrisk
