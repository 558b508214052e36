#pragma once

// An opt-in trace of connection and attach times, frame rates, main-thread stalls and the iPhone
// bridge's link quality: one JSON object per line, appended to the file OBRISK_DEVICES_METRICS names.
//
//   Metrics::shared().record("connect", DeviceKind::simulator, 412.5);
//   // {"metric":"connect","lane":"simulator","ms":412.5}
//   Metrics::shared().frame(DeviceKind::emulator);   // one frame; about once a second an "fps" line
//
// Without the variable every entry point returns at once and nothing is made: no thread, no
// timer, no file. With it, the entry points only hand the work to the trace's own thread, which
// opens the file for every line (creating it when missing, never its folder) and ignores every
// file error. Text values go through the JSON writer, so a line stays valid JSON whatever they hold.

#include "Devices/Contract/DeviceKind.h"
#include "Runtime/Clock.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class MainExecutor;

class Metrics {
public:
    static constexpr std::chrono::milliseconds stallTick{50};
    static constexpr double stallThresholdMilliseconds = 150;

    // `path` absent: metrics are off.
    explicit Metrics(std::optional<std::filesystem::path> path, Clock& clock = Clock::live());
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // The process's trace, from OBRISK_DEVICES_METRICS read once (present, even empty: on).
    static Metrics& shared();

    bool isOn() const noexcept { return path_.has_value(); }

    void record(std::string_view metric, DeviceKind lane, double milliseconds);
    // Counts one delivered frame; a frame that closes a window of a second or more writes "fps".
    void frame(DeviceKind lane);
    void bridgeQuality(std::string_view link, double gaps, double lost, double resets);
    // Ticks every 50 ms on the main executor and writes "main-stall" for a gap above 150 ms.
    Subscription watchMainThread(MainExecutor& main);

    // Blocks until every line handed off so far is written (tests, quitting).
    void flush();

    // The generic and the bridge-quality line, without the line feed.
    static std::string line(std::string_view metric, DeviceKind lane, double milliseconds);
    static std::string bridgeLine(std::string_view link, double gaps, double lost, double resets);

private:
    struct Queue;
    void handOff(std::function<void()> work);
    Queue& queue();
    void append(const std::string& line) const;
    void countFrame(DeviceKind lane);

    std::optional<std::filesystem::path> path_;
    Clock& clock_;
    // Made once, by the first hand-off from whichever thread.
    std::once_flag queueMade_;
    std::unique_ptr<Queue> queue_;
    // Touched only on the trace's thread.
    std::int64_t frames_ = 0;
    std::optional<Clock::TimePoint> windowStart_;
};

} // namespace obrisk
