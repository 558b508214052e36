/*
 * Turns a decoded guest CPU report into what the section shows.
 */
#include "App/Panels/Tune/Guest/EmulatorGuestCPUState.h"

#include <algorithm>

namespace obrisk {

// Busy is capacity less idle: 400 and 363 give "37% of 400%".
std::string EmulatorGuestCPUState::used(const EmulatorGuestCPU::Summary& report) {
    return std::to_string(report.capacityPercent - report.idlePercent) + "% of " +
           std::to_string(report.capacityPercent) + "%";
}

std::vector<EmulatorGuestCPU::Thread>
EmulatorGuestCPUState::threads(const EmulatorGuestCPU::Summary& report) {
    // Capped at the report's size, so three threads give three and eight give five.
    const auto end =
        report.threads.begin() + static_cast<std::ptrdiff_t>(std::min(report.threads.size(), shownThreads));
    return {report.threads.begin(), end};
}

} // namespace obrisk
