/*
 * Samples memory in a loop and turns the latest sample, a window of footprints and a stored
 * baseline into rows, process lists and a difference. observe feeds each result through sampled or
 * failed and then calls back so that the view can read it. Setting the baseline and comparing
 * against it go through the same footprint check, so neither uses a device that is unready, busy
 * or still settling.
 */
#include "App/Panels/Tune/Memory/TuneMemory.h"

#include "App/Control/DevicesModelAgents.h"
#include "App/Model/AgentModel.h"
#include "App/Shared/ToolError.h"

#include <utility>

namespace obrisk {

std::string TuneMemory::Metric::value() const {
    return bytes ? PerformanceMemory::displaySize(*bytes) : std::string(unavailable);
}

std::string TuneMemory::Metric::missingText() const {
    return missing > 0 ? std::to_string(missing) + " unavailable" : std::string();
}

TuneMemory::TuneMemory(Clock& clock, DeviceTarget target, std::optional<std::string> busy)
    : clock_(clock), target_(std::move(target)), busy_(std::move(busy)) { }

void TuneMemory::setTarget(DeviceTarget target) {
    const bool wasReady = ready();
    target_ = std::move(target);
    // An update that leaves readiness as it was keeps the current deadline, so repeated updates
    // cannot prolong the settling.
    if (ready() == wasReady) {
        return;
    }
    // A device that was already ready when the section came up has settled long ago; one that boots
    // under the person's eyes has not.
    settlingUntil_ = ready() ? std::optional(clock_.now() + settling) : std::nullopt;
}

void TuneMemory::setBusy(std::optional<std::string> busy) {
    busy_ = std::move(busy);
}

std::string TuneMemory::memoryKey(const DeviceTarget& target, const std::optional<std::string>& busy) {
    // A ready, idle device with the id "dev1" gives "dev1:true:"; a change of device, readiness or
    // operation changes the key.
    return target.deviceID + ":" + (target.availability.isReady() ? "true" : "false") + ":" +
           busy.value_or("");
}

std::optional<std::uint64_t> TuneMemory::comparisonFootprint() const {
    // The deadline itself already counts as settled, since only earlier times are refused.
    if (!ready() || busy_ || (settlingUntil_ && clock_.now() < *settlingUntil_)) {
        return std::nullopt;
    }
    return window_.median();
}

std::string TuneMemory::change(std::uint64_t comparison, std::uint64_t baseline) {
    // The magnitude is taken on the unsigned values, so no difference can overflow a signed one.
    if (comparison >= baseline) {
        // Equal values carry no sign. A comparison of 500 against a baseline of 300 shows a plus
        // and the size of 200; swapped, it shows a minus and the same size.
        return (comparison > baseline ? "+" : "") + PerformanceMemory::displaySize(comparison - baseline);
    }
    return "\u2212" + PerformanceMemory::displaySize(baseline - comparison);
}

std::vector<TuneMemory::Metric> TuneMemory::metrics() const {
    const std::string runtimeLabel(target_.kind == DeviceKind::simulator ? simulatorLabel : emulatorLabel);
    // Before a sample arrives the same three rows are returned without bytes, so each reads as
    // unavailable and the layout keeps its shape.
    if (!sample_) {
        return {{std::string(appLabel), std::nullopt, 0},
                {std::string(helpersLabel), std::nullopt, 0},
                {runtimeLabel, std::nullopt, 0}};
    }
    const auto& runtime = sample_->runtime;
    // A sample without a runtime gives no bytes and a missing count of 0, so its row reads
    // unavailable without a count beside it.
    return {{std::string(appLabel), sample_->app, 0},
            {std::string(helpersLabel), sample_->helpers.bytes(), sample_->helpers.missing()},
            {runtimeLabel, runtime ? runtime->bytes() : std::nullopt, runtime ? runtime->missing() : 0}};
}

std::optional<TuneMemory::Metric> TuneMemory::baselineMetric() const {
    if (!baseline_) {
        return std::nullopt;
    }
    return Metric{std::string(baselineLabel), baseline_, 0};
}

std::optional<std::string> TuneMemory::change() const {
    const std::optional<std::uint64_t> comparison = comparisonFootprint();
    if (!baseline_ || !comparison) {
        return std::nullopt;
    }
    return change(*comparison, *baseline_);
}

std::string_view TuneMemory::baselineButton() const {
    return baseline_ ? replaceBaselineTitle : setBaselineTitle;
}

std::vector<TuneMemory::ProcessList> TuneMemory::processLists() const {
    std::vector<ProcessList> lists;
    if (!sample_) {
        return lists;
    }
    // Helpers are listed only when there are some, while a runtime that was sampled gets its list
    // even if that is empty.
    if (!sample_->helpers.processes.empty()) {
        lists.push_back({std::string(helpersLabel), sample_->helpers.processes});
    }
    if (sample_->runtime) {
        lists.push_back({std::string(runtimeHeading), sample_->runtime->processes});
    }
    return lists;
}

void TuneMemory::setBaseline() {
    // While no footprint can be compared, the earlier baseline stays as it is.
    if (std::optional<std::uint64_t> comparison = comparisonFootprint()) {
        baseline_ = comparison;
    }
}

void TuneMemory::beginRun() {
    // The last error is kept here; a successful sample clears it and a new failure replaces it.
    sample_.reset();
    window_.record(std::nullopt);
}

void TuneMemory::sampled(PerformanceMemory::Sample sample) {
    // A total with unread processes would be too low to compare, so the window gets no value for
    // it. The sample is still kept for display.
    const bool complete = sample.runtime && sample.runtime->missing() == 0;
    // The window reads the sample before the next line moves it away.
    window_.record(complete ? sample.runtime->bytes() : std::nullopt);
    sample_ = std::move(sample);
    memoryError_.reset();
}

void TuneMemory::failed(std::string error) {
    sample_.reset();
    window_.record(std::nullopt);
    memoryError_ = std::move(error);
}

boost::asio::awaitable<void> TuneMemory::observe(std::shared_ptr<PerformanceMemory> memory,
                                                 std::stop_token stop, std::function<void()> changed) {
    // Everything this run needs after a wait is held by the frame: once `stop` is requested the
    // section may be gone, and the run touches nothing of it again.
    const AgentTarget row{DevicesModelAgents::controlDevice(target_), target_.deviceID};
    Clock& clock = clock_;
    beginRun();
    changed();
    while (!stop.stop_requested()) {
        std::optional<PerformanceMemory::Sample> sample;
        std::string failure;
        try {
            sample = co_await memory->sample(row);
        } catch (...) {
            failure = ToolError::describe(std::current_exception());
        }
        // Comes before either outcome is stored, because both would write to this object.
        if (stop.stop_requested()) {
            co_return;
        }
        if (sample) {
            sampled(std::move(*sample));
        } else {
            failed(std::move(failure));
        }
        changed();
        // The wait starts after the sample is handled, so a round lasts the sampling time plus the
        // interval. The loop condition then checks for a stop before anything else is touched.
        co_await clock.sleep(interval, stop);
    }
}

} // namespace obrisk
