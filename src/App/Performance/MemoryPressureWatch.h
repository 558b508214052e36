#pragma once

// The system's memory pressure as events: warning while some tasks stall waiting for memory,
// critical while all of them do, and normal once neither has been seen for a quiet spell after
// either. On Linux these are the kernel's pressure-stall triggers on /proc/pressure/memory, waited
// for on a thread of the watch's own (the figures are never read in between); each event reaches
// the handler through a task on the given executor.
//
//   auto watch = MemoryPressureWatch::start(main, [&](MemoryPressure level) { ... });
//   // nothing: the system offers no pressure triggers. Dropping the watch stops it.
//
// Light header: the standard library and the runtime's executor.

#include "Runtime/Executors.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

enum class MemoryPressure { normal, warning, critical };

class MemoryPressureWatch {
public:
    // Some tasks stalled for 15% of a 2 s window is a warning; all of them for 10% is critical
    // (2 s windows are what the kernel lets a process without privileges ask for).
    static constexpr const char* warningTrigger = "some 300000 2000000";
    static constexpr const char* criticalTrigger = "full 200000 2000000";
    // Normal is reported once no trigger has fired for this long after an event.
    static constexpr std::chrono::seconds quietSpell{10};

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
