#include "App/Services/EmulatorServices.h"

#include "App/Emulator/EmulatorStarter.h"
#include "App/Model/AgentModel.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/EmulatorProfile.h"
#include "DeviceManagement/FleetService.h"

namespace obrisk {

std::string AgentFleet::managedName(std::string_view source, ControlEmulatorProfile profile) {
    return std::string(source) + "_obrisk_" + std::string(rawValue(profile));
}

namespace {

EmulatorProfile managementProfile(ControlEmulatorProfile profile) {
    switch (profile) {
    case ControlEmulatorProfile::slim:
        return EmulatorProfile::slim;
    case ControlEmulatorProfile::headless:
        return EmulatorProfile::headless;
    case ControlEmulatorProfile::standard:
        break;
    }
    return EmulatorProfile::standard;
}

ControlEmulatorProfile controlProfile(EmulatorProfile profile) {
    switch (profile) {
    case EmulatorProfile::slim:
        return ControlEmulatorProfile::slim;
    case EmulatorProfile::headless:
        return ControlEmulatorProfile::headless;
    case EmulatorProfile::standard:
        break;
    }
    return ControlEmulatorProfile::standard;
}

// Device management's refusals reach agents as the model's unavailable, in their own words.
template <class T>
boost::asio::awaitable<T> translating(const AgentModel& model, boost::asio::awaitable<T> operation) {
    std::exception_ptr failure;
    try {
        co_return co_await std::move(operation);
    } catch (const DeviceManagementError& error) {
        failure = model.unavailable(error.errorDescription());
    }
    std::rethrow_exception(failure);
}

template <class Call>
auto translatingNow(const AgentModel& model, Call&& call) {
    try {
        return call();
    } catch (const DeviceManagementError& error) {
        std::rethrow_exception(model.unavailable(error.errorDescription()));
    }
}

} // namespace

boost::asio::awaitable<std::vector<std::string>> ModelEmulatorStarter::freeSerials() {
    std::shared_ptr<EmulatorStarter> starter = model_.emulatorStarter();
    if (!starter) {
        std::rethrow_exception(model_.unavailable(std::string(unavailableText)));
    }
    co_return co_await starter->freeSerials();
}

boost::asio::awaitable<void> ModelEmulatorStarter::boot(std::string avd, std::string serial,
                                                        std::optional<ControlEmulatorProfile> profile,
                                                        std::optional<std::string> snapshot, bool managedOnly,
                                                        std::stop_token stop) {
    std::shared_ptr<EmulatorStarter> starter = model_.emulatorStarter();
    if (!starter) {
        std::rethrow_exception(model_.unavailable(std::string(unavailableText)));
    }
    std::optional<EmulatorProfile> wanted;
    if (profile) {
        wanted = managementProfile(*profile);
    }
    co_await translating(model_, starter->boot(std::move(avd), std::move(serial), wanted, std::move(snapshot),
                                               managedOnly, std::move(stop)));
}

ManagedFleet::ManagedFleet(AgentModel& model) : model_(model) {
    // The simulator tool and the debug bridge the model uses (and with it the Android SDK).
    FleetService::Setup setup = FleetService::processSetup();
    setup.tools.xcrun = model.xcrunPath();
    setup.tools.adb = model.adbPath();
    fleet_ = std::make_unique<FleetService>(std::move(setup));
}

ManagedFleet::~ManagedFleet() = default;

boost::asio::awaitable<ControlEmulatorProfile> ManagedFleet::emulatorProfile(std::string avd) {
    co_return translatingNow(model_, [&] { return controlProfile(fleet_->emulatorProfile(avd)); });
}

boost::asio::awaitable<std::string> ManagedFleet::managedAVD(std::string source,
                                                             ControlEmulatorProfile profile) {
    return translating(model_, fleet_->managedAVD(std::move(source), managementProfile(profile)));
}

boost::asio::awaitable<std::vector<SimulatorRuntimeChoice>> ManagedFleet::simulatorChoices() {
    return translating(model_, fleet_->simulatorChoices());
}

boost::asio::awaitable<std::string> ManagedFleet::createSimulator(std::string name, std::string deviceType,
                                                                  std::string runtime) {
    return translating(model_,
                       fleet_->createSimulator(std::move(name), std::move(deviceType), std::move(runtime)));
}

boost::asio::awaitable<std::vector<AndroidImageChoice>> ManagedFleet::androidImages() {
    co_return translatingNow(model_, [&] { return fleet_->androidImages(); });
}

boost::asio::awaitable<std::vector<std::string>> ManagedFleet::androidProfiles() {
    return translating(model_, fleet_->androidProfiles());
}

boost::asio::awaitable<void> ManagedFleet::createAVD(std::string name, std::string image, std::string profile,
                                                     ControlEmulatorProfile emulatorProfile) {
    return translating(model_, fleet_->createAVD(std::move(name), std::move(image), std::move(profile),
                                                 managementProfile(emulatorProfile)));
}

std::string ManagedFleet::selectedImage(const std::vector<AndroidImageChoice>& images,
                                        ControlEmulatorProfile profile) {
    return translatingNow(
        model_, [&] { return obrisk::selectedImage(managementProfile(profile), images, std::nullopt); });
}

} // namespace obrisk
