#pragma once

// What the Live Metrics pane shows of the app model, without a toolkit: the live simulator or
// emulator it follows, the key its sampling runs under, and which of its four states the device part
// is in. The widgets draw these as they are.
//
//   std::optional<DeviceTarget> shown = LiveMetricsPane::shownVirtualTarget(phase, targets, selectedID);
//   std::optional<std::string> key = LiveMetricsPane::samplingKey(engaged, onScreen, shown);
//   LiveMetricsPane::Device part = LiveMetricsPane::device(shown, history);
//
// Pure functions; light header.

#include "App/Model/ModelState.h"
#include "App/Status/LiveMetrics.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/PlatformWords.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct LiveMetricsPane {
    static constexpr std::string_view symbol = "waveform.path.ecg";
    static constexpr std::string_view sectionTitle = "Host processes";
    static inline const std::string noDevice = "Connect a simulator or emulator to see what it costs " +
                                               std::string(PlatformWords::thisComputer) + ".";
    static constexpr std::string_view reading = "Reading CPU, memory and network\u2026";
    static constexpr std::string_view noProcess = "No host process found for this device yet.";

    enum class Device {
        noVirtualDevice, // no live simulator or emulator is shown
        reading, // nothing sampled yet
        noProcess, // sampled, but the newest reading found nothing
        readings, // the tiles
    };

    // The selected target while the shown device is live, when it is a simulator or an emulator.
    static std::optional<DeviceTarget> shownVirtualTarget(const ConnectionPhase& phase,
                                                          const std::vector<DeviceTarget>& targets,
                                                          const std::optional<std::string>& selectedID);
    // "<id>#<deviceID>" while the pane is engaged and expanded and shows a live virtual device; else
    // none, and nothing is sampled.
    static std::optional<std::string> samplingKey(bool engaged, bool expanded,
                                                  const std::optional<DeviceTarget>& shown);
    // Only the newest point counts: a CPU reading, a memory reading, or both network rates.
    static bool hasReading(const MetricsHistory& history);
    static Device device(const std::optional<DeviceTarget>& shown, const MetricsHistory& history);
    // The note under the tiles, naming the device as a person reads its name.
    static std::string note(const DeviceTarget& shown);
};

} // namespace obrisk
