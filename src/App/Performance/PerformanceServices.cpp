#include "App/Performance/PerformanceServices.h"

#include <algorithm>
#include <cstdio>

namespace obrisk {

void PerformanceMemory::ComparisonWindow::record(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        readings.clear();
        return;
    }
    if (readings.size() >= size) {
        readings.erase(readings.begin(), readings.end() - static_cast<std::ptrdiff_t>(size - 1));
    }
    readings.push_back(*bytes);
}

std::optional<std::uint64_t> PerformanceMemory::ComparisonWindow::median() const {
    if (readings.size() != size) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> sorted = readings;
    std::sort(sorted.begin(), sorted.end());
    const std::uint64_t middle = sorted[2];
    const std::uint64_t tolerance = std::max<std::uint64_t>(middle / 100 * 3, 134217728);
    if (sorted.back() - sorted.front() > tolerance) {
        return std::nullopt;
    }
    return middle;
}

std::string PerformanceMemory::displaySize(std::uint64_t bytes) {
    const double mebibytes = static_cast<double>(bytes) / 1048576;
    char text[64];
    if (mebibytes >= 1024) {
        std::snprintf(text, sizeof text, "%.2f GiB", mebibytes / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.0f MiB", mebibytes);
    }
    return text;
}

std::optional<std::uint64_t> PerformanceMemory::Group::bytes() const {
    std::optional<std::uint64_t> sum;
    for (const Process& process : processes) {
        if (process.bytes) {
            sum = sum.value_or(0) + *process.bytes;
        }
    }
    return sum;
}

std::optional<double> PerformanceMemory::Group::cpuPercent() const {
    std::optional<double> sum;
    for (const Process& process : processes) {
        if (process.cpuPercent) {
            sum = sum.value_or(0) + *process.cpuPercent;
        }
    }
    return sum;
}

std::int64_t PerformanceMemory::Group::missing() const {
    return std::count_if(processes.begin(), processes.end(), [](const Process& p) { return !p.bytes; });
}

std::int64_t PerformanceMemory::Group::missingCPU() const {
    return std::count_if(processes.begin(), processes.end(), [](const Process& p) { return !p.cpuPercent; });
}

} // namespace obrisk
