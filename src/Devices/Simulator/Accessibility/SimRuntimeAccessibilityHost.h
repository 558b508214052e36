#pragma once

// The worker's host over the simulator runtime: a device looked up by UDID afresh for every query,
// its boot state and runtime version; the channel into its accessibility service, made only for the
// reader the worker keeps; and the automation bootstrap against the developer directory in use.
//
//   SimRuntime runtime(platform);
//   SimRuntimeAccessibilityHost host(runtime, channels, automation);
//   SimAccessibilityWorker::runIfRequested(argc, argv, [&] { return std::make_unique<...>(...); });

#include "Devices/Simulator/Accessibility/SimAccessibilityWorker.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Platform/Simulator/SimAutomation.h"

#include <functional>
#include <memory>
#include <string>

namespace obrisk {

class SimRuntimeAccessibilityHost final : public SimAccessibilityWorkerHost {
public:
    // The accessibility channel of a device; null when the runtime cannot carry requests into it.
    using Channels =
        std::function<std::shared_ptr<SimAccessibilityChannel>(const std::shared_ptr<SimDevice>&)>;

    SimRuntimeAccessibilityHost(const SimRuntime& runtime, Channels channels,
                                std::shared_ptr<SimAutomation> automation, Clock& clock = Clock::live());

    // Throws ControlError: the runtime's lookup failures keep their message as unavailable.
    SimAccessibilityDeviceView device(const std::string& udid) override;
    std::shared_ptr<SimAccessibilityChannel> channel(const SimAccessibilityDeviceView& device) override;
    void bootstrap(const SimAccessibilityDeviceView& device, Clock::Duration within) override;

private:
    const SimRuntime& runtime_;
    Channels channels_;
    std::shared_ptr<SimAutomation> automation_;
    Clock& clock_;
};

} // namespace obrisk
