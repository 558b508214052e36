#include "Devices/Simulator/Accessibility/SimRuntimeAccessibilityHost.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityBootstrap.h"

namespace obrisk {

SimRuntimeAccessibilityHost::SimRuntimeAccessibilityHost(const SimRuntime& runtime, Channels channels,
                                                         std::shared_ptr<SimAutomation> automation,
                                                         Clock& clock)
    : runtime_(runtime), channels_(std::move(channels)), automation_(std::move(automation)), clock_(clock) { }

std::optional<std::string> SimRuntimeAccessibilityHost::runtimeVersion(const SimObject& device) {
    SimValue runtime = simValue(device, "runtime");
    SimValue::Object object = runtime.asObject();
    if (!object) {
        return std::nullopt;
    }
    for (const char* key : {"versionString", "version"}) {
        SimValue version = simValue(*object, key);
        if (const std::string* text = version.asText()) {
            return *text;
        }
    }
    return std::nullopt;
}

SimAccessibilityDeviceView SimRuntimeAccessibilityHost::device(const std::string& udid) {
    std::shared_ptr<SimObject> device;
    try {
        device = runtime_.device(udid);
    } catch (const BackendFailure& failure) {
        throw ControlError::unavailable(failure.message());
    }
    SimAccessibilityDeviceView view;
    view.booted = SimRuntime::isBooted(*device);
    view.runtimeVersion = runtimeVersion(*device);
    if (channels_) {
        view.channel = channels_(device);
    }
    view.object = device;
    return view;
}

void SimRuntimeAccessibilityHost::bootstrap(const SimAccessibilityDeviceView& device,
                                            Clock::Duration within) {
    if (!automation_) {
        throw ControlError::unsupported("The Xcode accessibility bootstrap API is unavailable.");
    }
    SimAccessibilityBootstrap::run(*automation_, runtime_.developerDir(), device.object,
                                   device.runtimeVersion, within, clock_);
}

} // namespace obrisk
