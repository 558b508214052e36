/*
 * Works out which device the pane follows, when it may be sampled and what its device part shows,
 * from the arguments alone and with no state kept. The result of shownVirtualTarget feeds
 * samplingKey and device. When it is empty, the first answers none and the second noVirtualDevice.
 */
#include "App/Panels/LiveMetrics/LiveMetricsPane.h"
#include "Runtime/PlatformWords.h"

#include <algorithm>

namespace obrisk {

std::optional<DeviceTarget>
LiveMetricsPane::shownVirtualTarget(const ConnectionPhase& phase, const std::vector<DeviceTarget>& targets,
                                    const std::optional<std::string>& selectedID) {
    if (!phase.is(ConnectionPhase::Kind::live) || !selectedID) {
        return std::nullopt;
    }
    auto found = std::find_if(targets.begin(), targets.end(),
                              [&](const DeviceTarget& target) { return target.id == *selectedID; });
    // A selected id that is no longer among the targets ends here too, as does a device that is
    // not virtual.
    if (found == targets.end() || !isVirtual(found->kind)) {
        return std::nullopt;
    }
    return *found;
}

std::optional<std::string> LiveMetricsPane::samplingKey(bool engaged, bool expanded,
                                                        const std::optional<DeviceTarget>& shown) {
    if (!engaged || !expanded || !shown) {
        return std::nullopt;
    }
    return shown->id + "#" + shown->deviceID;
}

bool LiveMetricsPane::hasReading(const MetricsHistory& history) {
    if (history.points.empty()) {
        return false;
    }
    const MetricsSnapshot& newest = history.points.back();
    return newest.cpuPercent || newest.memoryBytes || (newest.bytesInPerSecond && newest.bytesOutPerSecond);
}

LiveMetricsPane::Device LiveMetricsPane::device(const std::optional<DeviceTarget>& shown,
                                                const MetricsHistory& history) {
    if (!shown) {
        return Device::noVirtualDevice;
    }
    // hasReading is false both for an empty history and for a newest point without figures, so
    // emptiness then tells reading from noProcess. Ten points whose last holds only
    // bytesInPerSecond give noProcess, even if the ninth had a CPU figure.
    if (hasReading(history)) {
        return Device::readings;
    }
    return history.points.empty() ? Device::reading : Device::noProcess;
}

std::string LiveMetricsPane::note(const DeviceTarget& shown) {
    return "The CPU, memory and network of " + std::string(PlatformWords::thisComputer) + " used by " +
           shown.shownName() + ", over the last minute. 100% CPU is one core.";
}

} // namespace obrisk
