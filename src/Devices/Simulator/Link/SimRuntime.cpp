#include "Devices/Simulator/Link/SimRuntime.h"

#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

SimRuntime::SimRuntime(SimPlatform& platform) : platform_(platform) { }

std::optional<std::string> SimRuntime::simulatorKit(const std::string& directory) const {
    for (const char* folder : {"/../SharedFrameworks/", "/Library/PrivateFrameworks/"}) {
        std::string candidate = directory + folder + "SimulatorKit.framework/SimulatorKit";
        if (platform_.isFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

const std::string& SimRuntime::developerDir() const {
    std::call_once(developerOnce_, [this] {
        if (auto fromEnvironment = platform_.environment("DEVELOPER_DIR");
            fromEnvironment && simulatorKit(*fromEnvironment)) {
            developerDir_ = *fromEnvironment;
        } else if (auto selected = platform_.readLink(selectedXcodeLink);
                   selected && simulatorKit(*selected)) {
            developerDir_ = *selected;
        } else {
            developerDir_ = fallbackDeveloperDir;
        }
    });
    return developerDir_;
}

const std::optional<std::string>& SimRuntime::loadFailure() const {
    std::call_once(loadOnce_, [this] {
        if (!platform_.loadLibrary(coreSimulatorPath)) {
            loadFailure_ = "CoreSimulator isn't installed. Open Xcode once to install it.";
            return;
        }
        const std::string& directory = developerDir();
        if (auto kit = simulatorKit(directory); kit && platform_.loadLibrary(*kit)) {
            return;
        }
        loadFailure_ = "SimulatorKit wasn't found in " + directory + ". Select a full Xcode.";
    });
    return loadFailure_;
}

std::shared_ptr<SimObject> SimRuntime::device(std::string_view udid) const {
    if (const auto& failure = loadFailure()) {
        throw BackendFailure::unavailable(*failure);
    }
    auto serviceClass = platform_.classNamed("SimServiceContext");
    if (!serviceClass) {
        throw BackendFailure::unavailable("This Xcode has no simulator service.");
    }
    constexpr std::string_view sharedContext = "sharedServiceContextForDeveloperDir:error:";
    std::shared_ptr<SimObject> context;
    std::optional<std::string> reason;
    if (serviceClass->responds(sharedContext) && serviceClass->implements(sharedContext)) {
        SimCallResult made = serviceClass->call(sharedContext, {SimValue(developerDir())});
        context = made.result.asObject();
        reason = made.error;
    }
    if (!context) {
        throw BackendFailure::unavailable(
            "The simulator service didn't start: " + reason.value_or("no reason given") + ".");
    }
    constexpr std::string_view defaultSet = "defaultDeviceSetWithError:";
    if (context->responds(defaultSet) && context->implements(defaultSet)) {
        if (auto set = context->call(defaultSet, {}).result.asObject()) {
            SimValue listed = simValue(*set, "devices");
            if (const auto* devices = listed.asList()) {
                for (const SimValue& entry : *devices) {
                    auto device = entry.asObject();
                    if (!device) {
                        continue;
                    }
                    SimValue identifierValue = simValue(*device, "UDID");
                    const SimUUID* identifier = identifierValue.asUUID();
                    if (identifier && identifier->text() == udid) {
                        return device;
                    }
                }
            }
        }
    }
    throw BackendFailure::unavailable("This simulator no longer exists.");
}

std::shared_ptr<SimIndigoFunctions> SimRuntime::indigoSymbols() const {
    std::call_once(symbolsOnce_, [this] {
        if (loadFailure()) {
            return;
        }
        for (const char* name : {"IOHIDEventCreateDigitizerEvent", "IOHIDEventCreateDigitizerFingerEvent",
                                 "IOHIDEventAppendEvent", "IndigoHIDMessageForTrackpadEventFromHIDEventRef",
                                 "IndigoHIDMessageForButton", "IndigoHIDMessageForHIDArbitrary"}) {
            if (!platform_.hasSymbol(name)) {
                return;
            }
        }
        symbols_ = platform_.indigoFunctions();
    });
    return symbols_;
}

bool SimRuntime::isBooted(const SimObject& device) {
    auto state = simValue(device, "state");
    if (state.kind() == SimValue::Kind::boolean) {
        return false;
    }
    return state.asInteger() == 3;
}

} // namespace obrisk
