/*
 * Answers the worker's queries from a simulator runtime. device() puts the live device object and
 * its runtime version into a view, and channel() and bootstrap() work from that view, so a caller
 * has to look the device up first.
 */
#include "Devices/Simulator/Accessibility/SimRuntimeAccessibilityHost.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityBootstrap.h"

namespace obrisk {

SimRuntimeAccessibilityHost::SimRuntimeAccessibilityHost(const SimRuntime& runtime, Channels channels,
                                                         std::shared_ptr<SimAutomation> automation,
                                                         Clock& clock)
    : runtime_(runtime), channels_(std::move(channels)), automation_(std::move(automation)), clock_(clock) { }

SimAccessibilityDeviceView SimRuntimeAccessibilityHost::device(const std::string& udid) {
    std::shared_ptr<SimDevice> device;
    try {
        // Only BackendFailure is translated to a ControlError; other exceptions pass through as
        // they are.
        device = runtime_.device(udid);
    } catch (const BackendFailure& failure) {
        throw ControlError::unavailable(failure.message());
    }
    SimAccessibilityDeviceView view;
    view.booted = SimRuntime::isBooted(*device);
    view.runtimeVersion = device->runtimeVersion();
    view.object = device;
    return view;
}

std::shared_ptr<SimAccessibilityChannel>
SimRuntimeAccessibilityHost::channel(const SimAccessibilityDeviceView& device) {
    // A missing factory and a view without a device both give null, with no call made.
    return channels_ && device.object ? channels_(device.object) : nullptr;
}

void SimRuntimeAccessibilityHost::bootstrap(const SimAccessibilityDeviceView& device,
                                            Clock::Duration within) {
    if (!automation_) {
        throw ControlError::unsupported("The Xcode accessibility bootstrap API is unavailable.");
    }
    // The version comes from the view, so it is the one read at lookup, while the developer
    // directory is read from the runtime now.
    SimAccessibilityBootstrap::run(*automation_, runtime_.developerDir(), device.object,
                                   device.runtimeVersion, within, clock_);
}

} // namespace obrisk
