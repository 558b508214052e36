/*
 * Follows one build at a time in a main-thread task: begin() clears the old state and follow()
 * starts consume(), which turns the run's events into phase, log and status until the stream ends.
 * consume() then writes the record, waits for the run's completion and resets the run's handles.
 * finish() may be suspended while that happens, so it works on its own copies of the completion
 * and the task. Both share interrupted_: consume() marks a device, finish() reports the mark and
 * takes it away.
 */
#include "App/Panels/Build/BuildProgress.h"

#include "App/Panels/Build/BuildFolders.h"
#include "App/Panels/Build/BuildRecords.h"
#include "App/Shared/ToolError.h"
#include "Runtime/Cancellation.h"
#include "Runtime/DeviceWork.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/UUID.h"

#include <chrono>
#include <utility>

namespace obrisk {

namespace buildProgressDetail {

boost::asio::awaitable<void> ended(OneShot<BuildCompletion> completion) {
    co_await completion.value();
}

} // namespace buildProgressDetail

BuildProgress::~BuildProgress() {
    running_.cancel();
}

void BuildProgress::begin(std::optional<std::string> device) {
    runningDevice_ = std::move(device);
    log_.clear();
    status_.result.reset();
    status_.error.reset();
    phase_ = BuildPhase::preparing;
}

void BuildProgress::follow(BuildRun run, Recorded recorded, std::shared_ptr<const void> keepAlive) {
    completion_ = run.completion;
    current_ = run;
    auto shared = std::make_shared<Recorded>(std::move(recorded));
    running_ = MainTask::start(
        main_.executor(),
        [this, keepAlive = std::move(keepAlive), run = std::move(run), shared](std::stop_token stop) {
            return consume(keepAlive, run, shared, stop);
        },
        "build run");
}

// The unnamed parameter stays in the coroutine's frame, which keeps the owner alive until the last
// step here is done.
boost::asio::awaitable<void> BuildProgress::consume(std::shared_ptr<const void>, BuildRun run,
                                                    std::shared_ptr<Recorded> recorded,
                                                    std::stop_token stop) {
    const Clock::TimePoint start = clock_.now();
    std::optional<Clock::TimePoint> buildEnd;
    BuildRecord::Outcome outcome = BuildRecord::Outcome::failed;
    try {
        while (auto event = co_await run.events->next(stop)) {
            if (const auto* phase = std::get_if<BuildPhase>(&*event)) {
                // The first of these two phases ends the build time and a later one doesn't move
                // it: resolving at 40 s, installing at 42 s and an end at 50 s are recorded as 40
                // s of building and 50 s in all.
                if ((*phase == BuildPhase::resolvingArtifact || *phase == BuildPhase::installing) &&
                    !buildEnd) {
                    buildEnd = clock_.now();
                }
                phase_ = *phase;
            } else if (auto* line = std::get_if<BuildLogLine>(&*event)) {
                append(std::move(line->text));
            } else if (const auto* artifact = std::get_if<BuildArtifact>(&*event)) {
                status_.result = "Launched " + artifact->identifier;
                folders_.remember(artifact->identifier, recorded->selection, recorded->key);
                outcome = BuildRecord::Outcome::succeeded;
                if (recorded->installed) {
                    recorded->installed();
                }
            }
            changed_();
        }
    } catch (const Cancelled&) {
        status_.result = "Cancelled";
        outcome = BuildRecord::Outcome::cancelled;
    } catch (...) {
        status_.error = ToolError::describe(std::current_exception());
    }
    // A requested stop wins over a result already set, so a run stopped just after its launch is
    // recorded as cancelled; an error is kept.
    if (stop.stop_requested() && !status_.error) {
        status_.result = "Cancelled";
        outcome = BuildRecord::Outcome::cancelled;
    }
    changed_();
    // Taken before the store and the completion are awaited, so neither wait counts as run time.
    // Without a buildEnd both times are equal.
    const Clock::TimePoint end = clock_.now();
    auto seconds = [](Clock::Duration span) { return std::chrono::duration<double>(span).count(); };
    BuildRecord record{UUID::random(),
                       recorded->project,
                       recorded->selection,
                       recorded->gradle ? "gradle" : "xcode",
                       recorded->device.value_or("unknown"),
                       std::chrono::floor<std::chrono::seconds>(clock_.wallNow()),
                       seconds(buildEnd.value_or(end) - start),
                       seconds(end - start),
                       outcome};
    co_await records_.add(std::move(record));
    const BuildCompletion completion = co_await run.completion.value();
    // A clean end lifts an older mark; a failed or cancelled run that interrupted nothing leaves
    // it as it was.
    if (recorded->device) {
        if (completion.interruptedDeviceWork) {
            interrupted_.insert(*recorded->device);
        } else if (!status_.error && !stop.stop_requested()) {
            interrupted_.erase(*recorded->device);
        }
    }
    // phase_ stays set until here, which keeps BuildToolModel::run() from starting another run
    // while this one winds down.
    phase_.reset();
    running_ = MainTask();
    completion_.reset();
    current_.reset();
    changed_();
}

void BuildProgress::append(std::string line) {
    log_.push_back(std::move(line));
    while (log_.size() > logLimit) {
        log_.pop_front();
    }
}

void BuildProgress::cancel() {
    running_.cancel();
}

boost::asio::awaitable<bool> BuildProgress::finish(std::string id, Clock::Duration patience,
                                                   OneShot<> quitting) {
    // Read before the first wait, as consume() may mark the device meanwhile. A mark from an
    // earlier run gives false even if this run ends clean; the next call, with no new
    // interruption, gives true.
    const bool marked = interrupted_.contains(id);
    // runningDevice_ outlives its run, so completion_ tells whether one is still going.
    if (runningDevice_ == id && completion_) {
        OneShot<BuildCompletion> completion = *completion_;
        if (phase_ == BuildPhase::installing || phase_ == BuildPhase::launching) {
            MainTask waiting = MainTask::start(
                main_.executor(),
                [completion](std::stop_token) { return buildProgressDetail::ended(completion); },
                "build finish wait");
            co_await DeviceWork::finished({waiting.done()}, patience, quitting, clock_);
        }
        const MainTask task = running_;
        task.cancel();
        // The run may have ended during the wait above, which empties current_.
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

} // namespace obrisk
