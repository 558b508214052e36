#include "App/Control/PoolHost.h"

#include "App/Control/MainWorded.h"
#include "App/Shared/PoolClaims.h"
#include "DeviceControl/Protocol/ControlCallEvent.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/Cancellation.h"

#include <algorithm>
#include <cctype>

namespace obrisk {

bool PoolMutation::keepsClaim(const AgentModel& model, const std::exception_ptr& failure, bool cancelled) {
    if (cancelled || leavesDeviceWorkUnknown(failure) ||
        model.failureKind(failure) == AgentModel::FailureKind::cleanupUnconfirmed) {
        return true;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceOwnershipFailure& store) {
        return store.kind() == DeviceOwnershipFailure::Kind::cancellationUnconfirmed;
    } catch (...) {
        return false;
    }
}

PoolHost::PoolHost(AgentSessions& sessions, AgentBoot& boots, PoolHostState& state, Clock& clock)
    : sessions_(sessions), model_(sessions.model()), boots_(boots), state_(state), clock_(clock) { }

std::string PoolHost::newPoolName() {
    std::string digits;
    for (char c : newControlUUID()) {
        if (c != '-') {
            digits.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return "Obrisk_Pool_" + digits;
}

boost::asio::awaitable<std::string> PoolHost::profileOf(const AgentTarget& target) {
    const std::string& id = target.record.id;
    if (auto recorded = state_.profiles.find(id); recorded != state_.profiles.end()) {
        co_return recorded->second;
    }
    switch (target.record.kind) {
    case ControlDeviceKind::simulator:
        co_return "simulator";
    case ControlDeviceKind::emulator:
        try {
            ControlEmulatorProfile profile = co_await state_.service->emulatorProfile(id.substr(4));
            co_return std::string(rawValue(profile));
        } catch (...) {
            co_return "standard";
        }
    default:
        co_return "standard";
    }
}

boost::asio::awaitable<ControlPoolSnapshot>
PoolHost::snapshot(std::function<boost::asio::awaitable<void>()> inventory) {
    co_await inventory();
    std::vector<PoolClaims::Claim> claims = PoolClaims::read(model_.ownership().path());
    std::set<std::string> live = model_.liveIDs();
    ControlPoolSnapshot snapshot;
    std::vector<HostMemory::Emulator> emulators;
    for (const AgentTarget& target : model_.targets()) {
        const ControlDevice& record = target.record;
        const std::string& id = record.id;
        for (PoolClaims::Lease& lease : PoolClaims::leases(record.kind, id, target.deviceID, claims)) {
            snapshot.leases.push_back({std::move(lease.deviceID), std::move(lease.owner)});
        }
        bool leased = std::any_of(snapshot.leases.begin(), snapshot.leases.end(),
                                  [&](const DevicePoolLease& lease) { return lease.deviceID == id; });
        bool shown = live.contains(id) && model_.isShownInWindow(id);
        bool running = record.state == ControlDeviceState::ready;
        if (!running) {
            state_.booted.erase(id);
        }
        // The entry marks when the idle stretch began: set once, cleared when it ends.
        if (!running || leased || shown) {
            state_.idle.erase(id);
        } else if (!state_.idle.contains(id)) {
            state_.idle[id] = clock_.now();
        }
        DevicePoolDevice device;
        device.id = id;
        device.name = record.name;
        device.platform = record.platform() == ControlPlatform::android ? "android" : "iOS";
        device.profile = co_await profileOf(target);
        device.kind = record.isVirtual() ? "virtual" : "physical";
        device.running = running;
        device.blocked = record.state == ControlDeviceState::blocked ||
                         record.unsupportedReason.has_value() || model_.isConnecting(id) ||
                         model_.isFleetBusy(id);
        device.shown = shown;
        device.appBooted = state_.booted.contains(id);
        if (auto idle = state_.idle.find(id); idle != state_.idle.end()) {
            device.idleSince =
                std::chrono::duration_cast<std::chrono::nanoseconds>(idle->second.time_since_epoch());
        }
        snapshot.devices.push_back(std::move(device));
        emulators.push_back({id, running && record.kind == ControlDeviceKind::emulator});
    }
    snapshot.memory = co_await state_.memory.snapshot(std::move(emulators), state_.profiles);
    co_return snapshot;
}

boost::asio::awaitable<std::string> PoolHost::createSimulator(std::string name) {
    std::shared_ptr<AgentFleet> service = state_.service;
    for (const SimulatorRuntimeChoice& runtime : co_await service->simulatorChoices()) {
        if (runtime.id.find("iOS") == std::string::npos) {
            continue;
        }
        for (const SimulatorDeviceTypeChoice& type : runtime.deviceTypes) {
            if (type.name.starts_with("iPhone") && type.name.find("Duo") == std::string::npos) {
                co_return "sim:" + co_await service->createSimulator(name, type.id, runtime.id);
            }
        }
    }
    throw ControlError::unavailable("No compatible iOS simulator runtime is installed.");
}

boost::asio::awaitable<std::string> PoolHost::createEmulator(std::string name, std::string profile) {
    std::shared_ptr<AgentFleet> service = state_.service;
    std::vector<AndroidImageChoice> images = co_await service->androidImages();
    std::vector<std::string> hardware = co_await service->androidProfiles();
    if (hardware.empty()) {
        throw ControlError::unavailable("No Android hardware profile is installed.");
    }
    auto pixel = std::find_if(hardware.begin(), hardware.end(),
                              [](const std::string& id) { return id.starts_with("pixel"); });
    std::string chosen = pixel != hardware.end() ? *pixel : hardware.front();
    ControlEmulatorProfile emulatorProfile = *choiceFromRaw<ControlEmulatorProfile>(profile);
    std::string image;
    if (emulatorProfile == ControlEmulatorProfile::standard) {
        if (images.empty()) {
            throw ControlError::unavailable("No Android system image is installed.");
        }
        image = images.front().id;
    } else {
        image = service->selectedImage(images, emulatorProfile);
    }
    co_await service->createAVD(name, image, chosen, emulatorProfile);
    co_return "avd:" + name;
}

boost::asio::awaitable<ControlDevice> PoolHost::create(std::string platform, std::string profile,
                                                       std::stop_token stop) {
    bool iOS = platform == "iOS";
    bool valid =
        (iOS && profile == "simulator") ||
        (platform == "android" && (profile == "standard" || profile == "slim" || profile == "headless"));
    if (!valid) {
        throw ControlInvalid("Unsupported pool platform or profile.");
    }
    if (model_.isTerminating()) {
        throw ControlError::unavailable("Obrisk Devices is quitting.");
    }
    if (!model_.hasLoaded()) {
        throw ControlError::unavailable("Device discovery is still running. Retry after it finishes.");
    }
    if (!iOS) {
        if (std::optional<std::string> issue = model_.androidIssue()) {
            throw ControlError::unavailable(*issue);
        }
    }
    // A simulator's UDID does not exist before it is made; an emulator's AVD takes the name.
    std::string name = newPoolName();
    std::string claimID = iOS ? "pool-create:" + name : name;
    std::function<boost::asio::awaitable<std::string>()> operation = [this, iOS, name, profile] {
        return iOS ? createSimulator(name) : createEmulator(name, profile);
    };
    std::string created;
    try {
        created = co_await PoolMutation::create<std::string>(
            model_, iOS ? ControlPlatform::iOS : ControlPlatform::android, claimID, std::move(operation),
            stop);
    } catch (...) {
        std::rethrow_exception(controlErrorOf(model_, std::current_exception()));
    }
    state_.profiles[created] = profile;
    co_await model_.refresh();
    if (auto row = sessions_.row(created)) {
        co_return row->record;
    }
    throw ControlError::unavailable("The created device has not appeared in inventory.");
}

boost::asio::awaitable<ControlDevice> PoolHost::boot(ControlDevice device, DeviceOwnership::Scope scope) {
    if (!device.isVirtual()) {
        throw ControlError::unsupported("Only virtual devices can be booted.");
    }
    AgentTarget row = sessions_.target(device);
    if (row.record.state != ControlDeviceState::stopped) {
        co_return row.record;
    }
    try {
        co_await boots_.boot(device, std::nullopt, std::nullopt, false, std::move(scope));
    } catch (...) {
        std::rethrow_exception(controlErrorOf(model_, std::current_exception()));
    }
    state_.booted.insert(row.record.id);
    co_return sessions_.target(device).record;
}

} // namespace obrisk
