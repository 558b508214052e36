/*
 * Finds the selected Xcode, loads the simulator libraries from it and looks up a device by its
 * identifier. The steps depend on each other: a device lookup first needs the libraries, and
 * loading them needs the developer directory. Directory, load result and input route are each
 * worked out once and kept, so a later change of Xcode is not noticed by the same object.
 */
#include "Devices/Simulator/Link/SimRuntime.h"

#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

SimRuntime::SimRuntime(SimPlatform& platform) : platform_(platform) { }

std::optional<std::string> SimRuntime::simulatorKit(const std::string& directory) const {
    // The first folder with the file wins. For a directory "/X/Developer" the first candidate lies
    // under "/X/Developer/../SharedFrameworks/", beside the directory and not in it.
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
        // A directory counts only if it contains SimulatorKit, so a stale environment value falls
        // through to the selected link. The fallback is taken unchecked, and a bad one shows up
        // later as a load failure.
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
    // An empty result means both libraries loaded. A failure is kept too, so the same object does
    // not try again after it.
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

std::shared_ptr<SimDevice> SimRuntime::device(std::string_view udid) const {
    if (const auto& failure = loadFailure()) {
        throw BackendFailure::unavailable(*failure);
    }
    // Two failures are told apart: no answer at all means there is no service, while an answer
    // without a context carries the reason it did not start.
    std::optional<SimServiceStart> started = platform_.serviceContext(developerDir());
    if (!started) {
        throw BackendFailure::unavailable("This Xcode has no simulator service.");
    }
    if (!started->context) {
        throw BackendFailure::unavailable(
            "The simulator service didn't start: " + started->error.value_or("no reason given") + ".");
    }
    for (const auto& device : started->context->devices()) {
        if (!device) {
            continue;
        }
        std::optional<SimUUID> identifier = device->udid();
        // The match is exact text, so the caller's identifier must have the same letter case as
        // the platform's.
        if (identifier && identifier->text() == udid) {
            return device;
        }
    }
    throw BackendFailure::unavailable("This simulator no longer exists.");
}

bool SimRuntime::hasLegacyInputRoute() const {
    // The platform is asked only after the libraries have loaded; a load failure counts as no
    // route and does not throw.
    std::call_once(legacyOnce_, [this] { legacyRoute_ = !loadFailure() && platform_.hasLegacyInputRoute(); });
    return legacyRoute_;
}

bool SimRuntime::isBooted(const SimDevice& device) {
    return device.state() == 3;
}

} // namespace obrisk
