#include "App/Panels/Build/BuildToolModel.h"

#include "App/Shared/ToolError.h"
#include "Runtime/Cancellation.h"
#include "Runtime/DeviceWork.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/Settings.h"
#include "Runtime/UUID.h"

#include <cstdio>

namespace obrisk {

namespace buildToolDetail {

boost::asio::awaitable<void> ended(OneShot<BuildCompletion> completion) {
    co_await completion.value();
}

} // namespace buildToolDetail

struct BuildToolModel::RunContext {
    std::string project;
    std::string selection;
    std::optional<std::string> key;
    bool gradle = false;
    std::optional<std::string> device;
};

BuildToolModel::BuildToolModel(MainExecutor& main, Settings& settings, Parts parts)
    : main_(main), settings_(settings), parts_(std::move(parts)),
      clock_(parts_.clock ? *parts_.clock : Clock::live()), service_(parts_.runner, parts_.tools) {
    main.checkMainThread();
}

BuildToolModel::~BuildToolModel() {
    running_.cancel();
}

void BuildToolModel::changed() {
    revision.set(revision.get() + 1);
}

const BuildProject* BuildToolModel::project() const {
    if (projectIndex_ < 0 || static_cast<std::size_t>(projectIndex_) >= projects_.size()) {
        return nullptr;
    }
    return &projects_[static_cast<std::size_t>(projectIndex_)];
}

std::string BuildToolModel::projectName(const BuildProject& project) {
    return project.url.stem().string();
}

void BuildToolModel::run(ManagedPlatform platform, std::optional<std::string> device) {
    const BuildProject* selected = project();
    if (!selected || phase_) {
        return;
    }
    if (!holdsLease || !holdsLease(platform)) {
        error_ = disconnectedText;
        changed();
        return;
    }
    runningDevice_ = device;
    log_.clear();
    result_.reset();
    error_.reset();
    phase_ = BuildPhase::preparing;
    const bool gradle = selected->kind == BuildProject::Kind::gradle;
    BuildRun started = service_.startRun(
        main_.executor(), *selected, gradle ? std::nullopt : std::optional<std::string>(selection_),
        gradle ? std::optional<std::string>(selection_) : std::nullopt, std::move(platform), true);
    completion_ = started.completion;
    current_ = started;
    auto context = std::make_shared<RunContext>(
        RunContext{projectName(*selected), selection_, markUsed(), gradle, device});
    running_ = MainTask::start(
        main_.executor(),
        [self = shared_from_this(), started, context](std::stop_token stop) {
            return self->consume(self, started, context, stop);
        },
        "build run");
    changed();
}

boost::asio::awaitable<void> BuildToolModel::consume(std::shared_ptr<BuildToolModel>, BuildRun run,
                                                     std::shared_ptr<RunContext> context,
                                                     std::stop_token stop) {
    const Clock::TimePoint start = clock_.now();
    std::optional<Clock::TimePoint> buildEnd;
    BuildRecord::Outcome outcome = BuildRecord::Outcome::failed;
    try {
        while (auto event = co_await run.events->next(stop)) {
            if (const auto* phase = std::get_if<BuildPhase>(&*event)) {
                if ((*phase == BuildPhase::resolvingArtifact || *phase == BuildPhase::installing) &&
                    !buildEnd) {
                    buildEnd = clock_.now();
                }
                phase_ = *phase;
            } else if (auto* line = std::get_if<BuildLogLine>(&*event)) {
                append(std::move(line->text));
            } else if (const auto* artifact = std::get_if<BuildArtifact>(&*event)) {
                result_ = "Launched " + artifact->identifier;
                remember(artifact->identifier, context->selection, context->key);
                outcome = BuildRecord::Outcome::succeeded;
            }
            changed();
        }
    } catch (const Cancelled&) {
        result_ = "Cancelled";
        outcome = BuildRecord::Outcome::cancelled;
    } catch (...) {
        error_ = ToolError::describe(std::current_exception());
    }
    if (stop.stop_requested() && !error_) {
        result_ = "Cancelled";
        outcome = BuildRecord::Outcome::cancelled;
    }
    changed();
    const Clock::TimePoint end = clock_.now();
    auto seconds = [](Clock::Duration span) { return std::chrono::duration<double>(span).count(); };
    BuildRecord record{UUID::random(),
                       context->project,
                       context->selection,
                       context->gradle ? "gradle" : "xcode",
                       context->device.value_or("unknown"),
                       std::chrono::floor<std::chrono::seconds>(clock_.wallNow()),
                       seconds(buildEnd.value_or(end) - start),
                       seconds(end - start),
                       outcome};
    co_await add(std::move(record));
    const BuildCompletion completion = co_await run.completion.value();
    if (context->device) {
        if (completion.interruptedDeviceWork) {
            interrupted_.insert(*context->device);
        } else if (!error_ && !stop.stop_requested()) {
            interrupted_.erase(*context->device);
        }
    }
    phase_.reset();
    running_ = MainTask();
    completion_.reset();
    current_.reset();
    changed();
}

void BuildToolModel::cancel() {
    running_.cancel();
}

boost::asio::awaitable<bool> BuildToolModel::finish(std::string id, Clock::Duration patience,
                                                    OneShot<> quitting) {
    auto keep = shared_from_this();
    const bool marked = interrupted_.contains(id);
    if (runningDevice_ == id && completion_) {
        OneShot<BuildCompletion> completion = *completion_;
        if (phase_ == BuildPhase::installing || phase_ == BuildPhase::launching) {
            MainTask waiting = MainTask::start(
                main_.executor(),
                [completion](std::stop_token) { return buildToolDetail::ended(completion); },
                "build finish wait");
            co_await DeviceWork::finished({waiting.done()}, patience, quitting, clock_);
        }
        const MainTask task = running_;
        task.cancel();
        if (current_) {
            current_->cancel();
        }
        const BuildCompletion ended = co_await completion.value();
        // The run's own task marks the device when it sees the interruption; once it has ended,
        // this answer is the one that reports it, so the mark goes.
        co_await task.finished();
        interrupted_.erase(id);
        co_return !marked && !ended.interruptedDeviceWork;
    }
    interrupted_.erase(id);
    co_return !marked;
}

boost::asio::awaitable<void> BuildToolModel::open(std::filesystem::path folder,
                                                  std::optional<BuildPlatform> keeping) {
    auto keep = shared_from_this();
    folder_ = folder;
    changed();
    try {
        std::vector<BuildProject> found = co_await service_.detect(folder);
        std::vector<BuildProject> kept;
        for (BuildProject& candidate : found) {
            const bool gradle = candidate.kind == BuildProject::Kind::gradle;
            if (!keeping || (*keeping == BuildPlatform::android) == gradle) {
                kept.push_back(std::move(candidate));
            }
        }
        projects_ = std::move(kept);
        projectIndex_ = 0;
        chooseFirstSelection();
        if (projects_.empty()) {
            error_ = !keeping                             ? "No Xcode or Gradle project found here."
                     : *keeping == BuildPlatform::android ? "No Gradle project here for this device."
                                                          : "No Xcode project here for this device.";
        } else {
            error_.reset();
        }
    } catch (...) {
        projects_.clear();
        error_ = ToolError::describe(std::current_exception());
    }
    changed();
}

boost::asio::awaitable<void> BuildToolModel::add(BuildRecord record) {
    auto keep = shared_from_this();
    std::function<std::optional<std::vector<BuildRecord>>()> store =
        [records = parts_.records, record]() -> std::optional<std::vector<BuildRecord>> {
        try {
            return records->append(record);
        } catch (...) {
            return std::nullopt; // the store keeps the record and writes it with the next append
        }
    };
    std::optional<std::vector<BuildRecord>> stored = co_await offload(std::move(store), "build.history");
    if (stored) {
        history_ = std::move(*stored);
    } else {
        history_.push_back(std::move(record));
    }
    changed();
}

void BuildToolModel::append(std::string line) {
    log_.push_back(std::move(line));
    while (log_.size() > logLimit) {
        log_.pop_front();
    }
}

void BuildToolModel::setProjectIndex(int index) {
    if (index != projectIndex_) {
        projectIndex_ = index;
        changed();
    }
}

void BuildToolModel::setSelection(std::string selection) {
    if (selection != selection_) {
        selection_ = std::move(selection);
        changed();
    }
}

void BuildToolModel::chooseFirstSelection() {
    const BuildProject* selected = project();
    setSelection(selected && !selected->selections.empty() ? selected->selections.front() : std::string());
}

std::optional<BuildInsight> BuildToolModel::currentInsight() const {
    const BuildProject* selected = project();
    if (!selected) {
        return std::nullopt;
    }
    const std::string name = projectName(*selected);
    std::vector<BuildRecord> matching;
    for (const BuildRecord& record : history_) {
        if (record.project == name && record.selection == selection_) {
            matching.push_back(record);
        }
    }
    std::vector<BuildInsight> insights = BuildInsights::summarize(matching);
    return insights.empty() ? std::nullopt : std::optional<BuildInsight>(insights.front());
}

std::vector<BuildRecord> BuildToolModel::recent() const {
    const std::size_t from = history_.size() > recentLimit ? history_.size() - recentLimit : 0;
    return std::vector<BuildRecord>(history_.rbegin(), history_.rend() - static_cast<std::ptrdiff_t>(from));
}

std::string BuildToolModel::format(double seconds) {
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1fs", seconds);
    } else {
        const auto whole = static_cast<long long>(seconds);
        std::snprintf(text, sizeof text, "%lldm %02llds", whole / 60, whole % 60);
    }
    return text;
}

void BuildToolModel::save() {
    workspace_.save(settings_);
}

std::optional<std::string> BuildToolModel::markUsed() {
    if (!active_ || !activePlatform_) {
        return std::nullopt;
    }
    workspace_.used(*active_, clock_.wallNow());
    save();
    changed();
    return BuildWorkspace::key(*active_, *activePlatform_);
}

void BuildToolModel::remember(const std::string& identifier, const std::string& selection,
                              const std::optional<std::string>& key) {
    if (!key) {
        return;
    }
    workspace_.appIDs[*key] = identifier;
    if (!selection.empty()) {
        workspace_.selections[*key] = selection;
    }
    save();
    changed();
}

} // namespace obrisk
