#pragma once

// The system's memory pressure as events: warning while some tasks stall waiting for memory,
// critical while all of them do, and normal once neither has been seen for a quiet spell after
// either. On Linux these are the kernel's pressure-stall triggers on /proc/pressure/memory, waited
// for on a thread of the watch's own; each event reaches the handler through a task on the given
// executor. The kernel also wakes every trigger when any process adds one of its own, with no stall
// behind it, so a wake counts only when the file's stall totals grew by the trigger's threshold over
// at least one window (the totals are read at each wake and every quiet spell, never more often).
//
//   auto watch = MemoryPressureWatch::start(main, [&](MemoryPressure level) { ... });
//   // nothing: the system offers no pressure triggers. Dropping the watch stops it.
//
// Light header: the standard library and the runtime's executor.

#include "Runtime/Executors.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

enum class MemoryPressure { normal, warning, critical };

class MemoryPressureWatch {
public:
    // Some tasks stalled for 15% of a 2 s window is a warning; all of them for 10% is critical
    // (2 s windows are what the kernel lets a process without privileges ask for).
    static constexpr const char* warningTrigger = "some 300000 2000000";
    static constexpr const char* criticalTrigger = "full 200000 2000000";
    static constexpr std::chrono::microseconds warningStall{300000};
    static constexpr std::chrono::microseconds criticalStall{200000};
    static constexpr std::chrono::seconds window{2};
    // Normal is reported once no trigger has fired for this long after an event.
    static constexpr std::chrono::seconds quietSpell{10};

    // The file's running totals of time some tasks, and all of them, stalled on memory.
    struct StallSample {
        std::chrono::steady_clock::time_point at;
        std::chrono::microseconds some{0};
        std::chrono::microseconds full{0};
    };
    // The totals in a pressure file's text; nothing when it has none.
    static std::optional<StallSample> parse(const std::string& text,
                                            std::chrono::steady_clock::time_point at);
    // The sample a wake at `now` is measured from: the newest at least a window old, else the oldest.
    // Samples older than that one are dropped, as no later wake needs them.
    static StallSample baseFor(std::deque<StallSample>& samples, std::chrono::steady_clock::time_point now);
    // Which triggers' wakes count, given the totals read at the wake (`current`, added to the
    // samples): those whose stall grew by the trigger's threshold since the base sample. With no
    // reading, every wake counts; with no earlier sample, too (the triggers start with the watch).
    struct Wake {
        bool warning = false;
        bool critical = false;
    };
    static Wake counted(Wake woke, std::deque<StallSample>& samples, std::optional<StallSample> current);

    using Handler = std::function<void(MemoryPressure)>;

    // Nothing when the pressure file is missing or refuses the triggers.
    static std::unique_ptr<MemoryPressureWatch>
    start(Executor executor, Handler onEvent, const std::filesystem::path& file = "/proc/pressure/memory");
    ~MemoryPressureWatch();
    MemoryPressureWatch(const MemoryPressureWatch&) = delete;
    MemoryPressureWatch& operator=(const MemoryPressureWatch&) = delete;

    // What one wake of the watch reports: the stronger trigger that fired; after a quiet spell
    // (neither fired), normal when something other than normal was reported last, else nothing.
    static std::optional<MemoryPressure> event(bool warningFired, bool criticalFired, MemoryPressure last);

private:
    struct Impl;
    explicit MemoryPressureWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk
