#pragma once

// The guest memory section without a toolkit: the emulator guest's total and free memory, its
// compressed swap when it has one, and the guest processes with the largest proportional set size,
// read through the emulator's service when the person asks, with the section's texts. Every byte
// count reads in binary units, as the host footprints do.
//
//   EmulatorGuestMemoryState state(main.executor(), services.emulators, target);
//   state.read();
//   for (auto& value : EmulatorGuestMemoryState::values(*state.report())) show(value.label, value.value);
//
// Main thread only. Moderately heavy: pulls the task handle.

#include "App/Panels/Tune/Guest/GuestReadState.h"
#include "Devices/Android/Guest/EmulatorGuestReports.h"

#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class EmulatorGuestMemoryState final : public GuestReadState<EmulatorGuestMemory::Summary> {
public:
    static constexpr std::string_view title = "Guest memory";
    static constexpr std::string_view note =
        "Guest memory is included in the emulator\u2019s host footprint.";
    static constexpr std::string_view readTitle = "Read guest memory";
    static constexpr std::string_view refreshTitle = "Refresh guest memory";
    static constexpr std::string_view readingLabel = "Reading guest memory";
    static constexpr std::string_view processesTitle = "Largest guest processes (PSS)";

    // One labelled value: what it is, and its size.
    struct Value {
        std::string label;
        std::string value;
        bool operator==(const Value&) const = default;
    };

    EmulatorGuestMemoryState(Executor main, std::shared_ptr<EmulatorPerformance> service, DeviceTarget target)
        : GuestReadState(std::move(main), std::move(service), std::move(target),
                         &EmulatorPerformance::guestMemory) { }

    std::string_view buttonTitle() const { return report() ? refreshTitle : readTitle; }

    // "Guest RAM", "Free and reclaimable", and "Compressed swap footprint" when the guest has one.
    static std::vector<Value> values(const EmulatorGuestMemory::Summary& report);
    // The largest processes by PSS, largest first, each under its name.
    static std::vector<Value> processes(const EmulatorGuestMemory::Summary& report);
};

} // namespace obrisk
