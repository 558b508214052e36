/*
 * Turns a decoded guest memory report into labelled size texts, one list for the totals and one
 * for the processes.
 */
#include "App/Panels/Tune/Guest/EmulatorGuestMemoryState.h"

namespace obrisk {

std::vector<EmulatorGuestMemoryState::Value>
EmulatorGuestMemoryState::values(const EmulatorGuestMemory::Summary& report) {
    std::vector<Value> values{{"Guest RAM", PerformanceMemory::displaySize(report.totalBytes)},
                              {"Free and reclaimable", PerformanceMemory::displaySize(report.freeBytes)}};
    // Presence decides, not size: a count of zero would still get its row, and without a count the
    // list stays at two.
    if (report.zramBytes) {
        values.push_back({"Compressed swap footprint", PerformanceMemory::displaySize(*report.zramBytes)});
    }
    return values;
}

std::vector<EmulatorGuestMemoryState::Value>
EmulatorGuestMemoryState::processes(const EmulatorGuestMemory::Summary& report) {
    std::vector<Value> processes;
    // The report picks and orders the processes; the rows keep that order.
    for (const EmulatorGuestMemory::Process& process : report.largestProcesses()) {
        processes.push_back({process.name, PerformanceMemory::displaySize(process.pssBytes)});
    }
    return processes;
}

} // namespace obrisk
