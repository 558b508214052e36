#pragma once

// The Tune pane's memory section without a toolkit: the footprint of the app, of its other child
// processes and of the tuned device's runtime, sampled every 4 seconds, and the runtime's baseline
// with the change from it, so that the effect of a tuning step can be read off.
//
// A value to compare with the baseline exists only while the device is ready and idle, a settling
// minute after it became ready (while shown) has passed, and the last five runtime readings were
// complete and steady. Anything that breaks the run (an incomplete reading, a failed sample, a new
// sampling run) starts the count of five again.
//
//   TuneMemory memory(model.clock(), target, busy);
//   MainTask task = MainTask::start(executor, [&](std::stop_token stop) {
//       return memory.observe(services.memory, stop, [&] { render(memory); });
//   }, "tune memory");
//   memory.setBaseline();          // once comparisonFootprint() has a value
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Performance/PerformanceServices.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class TuneMemory {
public:
    static constexpr std::string_view title = "Memory";
    static constexpr std::string_view appLabel = "Obrisk";
    static constexpr std::string_view helpersLabel = "Obrisk child processes";
    static constexpr std::string_view simulatorLabel = "Simulator processes";
    static constexpr std::string_view emulatorLabel = "Emulator (QEMU)";
    static constexpr std::string_view baselineLabel = "Runtime baseline";
    static constexpr std::string_view changeLabel = "Change from baseline";
    static constexpr std::string_view setBaselineTitle = "Set baseline";
    static constexpr std::string_view replaceBaselineTitle = "Replace baseline";
    static constexpr std::string_view clearTitle = "Clear";
    static constexpr std::string_view waitingNote = "Waiting for complete, steady memory readings.";
    static constexpr std::string_view scopeNote =
        "Physical footprint for the app, its child processes and this runtime. Shared host services are "
        "not counted.";
    static constexpr std::string_view processesTitle = "Processes";
    static constexpr std::string_view runtimeHeading = "This runtime";
    static constexpr std::string_view unavailable = "Unavailable";

    // From the end of one sample to the start of the next.
    static constexpr Clock::Duration interval = std::chrono::seconds(4);
    // A device that boots while the section is shown is not compared during its first minute.
    static constexpr Clock::Duration settling = std::chrono::seconds(60);

    // One value row: the label, the byte count (or "Unavailable") and how many processes had no
    // footprint.
    struct Metric {
        std::string label;
        std::optional<std::uint64_t> bytes;
        std::int64_t missing = 0;

        std::string value() const;
        // "<n> unavailable"; empty when every process was measured.
        std::string missingText() const;
        bool operator==(const Metric&) const = default;
    };
    // A heading of the "Processes" group with its processes, largest first.
    struct ProcessList {
        std::string heading;
        std::vector<PerformanceMemory::Process> processes;
        bool operator==(const ProcessList&) const = default;
    };

    TuneMemory(Clock& clock, DeviceTarget target, std::optional<std::string> busy);

    // The same device as the inventory reads it now. Becoming ready starts the settling minute,
    // leaving ready ends it.
    void setTarget(DeviceTarget target);
    // The fleet operation running on the device now, if any.
    void setBusy(std::optional<std::string> busy);
    const DeviceTarget& target() const { return target_; }
    const std::optional<std::string>& busy() const { return busy_; }
    bool ready() const { return target_.availability.isReady(); }

    // "<deviceID>:<ready>:<busy>": one sampling run. A change of device, readiness or fleet
    // operation starts a new one.
    static std::string memoryKey(const DeviceTarget& target, const std::optional<std::string>& busy);
    std::string memoryKey() const { return memoryKey(target_, busy_); }

    // The runtime's steady footprint now; none while the device is not ready, is busy or settles,
    // or until five complete, steady readings are held.
    std::optional<std::uint64_t> comparisonFootprint() const;
    // The difference as a sign ("+", "−" or none for zero) and the size of its magnitude.
    static std::string change(std::uint64_t comparison, std::uint64_t baseline);

    // What the section shows from its state now.
    std::vector<Metric> metrics() const; // the app, its other children, the runtime
    std::optional<Metric> baselineMetric() const;
    std::optional<std::string> change() const; // only with a baseline and a value to compare
    std::string_view baselineButton() const;
    bool waiting() const { return ready() && !comparisonFootprint(); }
    std::vector<ProcessList> processLists() const;

    // The person's actions. Setting does nothing while there is nothing to compare.
    void setBaseline();
    void clearBaseline() { baseline_.reset(); }
    void setShowProcesses(bool open) { showProcesses_ = open; }

    // Samples the device until `stop`: empties the sample and the window, then samples, records
    // and sleeps 4 seconds, over and over; `changed` follows every write. A sample that returns
    // after `stop` writes nothing, so an old run never writes over a new one.
    boost::asio::awaitable<void> observe(std::shared_ptr<PerformanceMemory> memory, std::stop_token stop,
                                         std::function<void()> changed);

    // The steps of a run, in the order observe() takes them.
    void beginRun();
    void sampled(PerformanceMemory::Sample sample);
    void failed(std::string error);

    const std::optional<PerformanceMemory::Sample>& sample() const { return sample_; }
    const std::optional<std::uint64_t>& baseline() const { return baseline_; }
    const PerformanceMemory::ComparisonWindow& comparisonWindow() const { return window_; }
    const std::optional<Clock::TimePoint>& bootSettlingUntil() const { return settlingUntil_; }
    const std::optional<std::string>& memoryError() const { return memoryError_; }
    bool showProcesses() const { return showProcesses_; }

private:
    Clock& clock_;
    DeviceTarget target_;
    std::optional<std::string> busy_;
    std::optional<PerformanceMemory::Sample> sample_;
    std::optional<std::uint64_t> baseline_;
    PerformanceMemory::ComparisonWindow window_;
    std::optional<Clock::TimePoint> settlingUntil_;
    std::optional<std::string> memoryError_;
    bool showProcesses_ = false;
};

} // namespace obrisk
