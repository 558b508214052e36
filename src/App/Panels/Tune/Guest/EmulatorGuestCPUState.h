#pragma once

// The guest CPU section without a toolkit: how busy the emulator's guest is (100% is one guest core)
// and its busiest threads, read through the emulator's service when the person asks, with the
// section's texts. The emulator's own host process is measured elsewhere.
//
//   EmulatorGuestCPUState state(main.executor(), services.emulators, target);
//   state.read();
//   if (state.report()) show(EmulatorGuestCPUState::used(*state.report()));   // "37% of 400%"
//
// Main thread only. Moderately heavy: pulls the task handle.

#include "App/Panels/Tune/Guest/GuestReadState.h"
#include "Devices/Android/Guest/EmulatorGuestReports.h"

#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class EmulatorGuestCPUState final : public GuestReadState<EmulatorGuestCPU::Summary> {
public:
    static constexpr std::string_view title = "Guest CPU";
    static constexpr std::string_view note =
        "100% is one guest core. QEMU\u2019s host CPU is measured separately.";
    static constexpr std::string_view readTitle = "Read guest CPU";
    static constexpr std::string_view refreshTitle = "Refresh guest CPU";
    static constexpr std::string_view readingLabel = "Reading guest CPU";
    static constexpr std::string_view usedLabel = "Guest CPU used";
    // How many of the report's threads show.
    static constexpr std::size_t shownThreads = 5;

    EmulatorGuestCPUState(Executor main, std::shared_ptr<EmulatorPerformance> service, DeviceTarget target)
        : GuestReadState(std::move(main), std::move(service), std::move(target),
                         &EmulatorPerformance::guestCPU) { }

    std::string_view buttonTitle() const { return report() ? refreshTitle : readTitle; }

    // The capacity in use of the whole: "37% of 400%".
    static std::string used(const EmulatorGuestCPU::Summary& report);
    // The first threads of the report, in its order.
    static std::vector<EmulatorGuestCPU::Thread> threads(const EmulatorGuestCPU::Summary& report);
};

} // namespace obrisk
