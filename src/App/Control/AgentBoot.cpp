#include "App/Control/AgentBoot.h"

#include "DeviceManagement/DeviceManagementError.h"

namespace obrisk {

namespace agentboot_detail {

bool isBusy(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DeviceOwnershipFailure& failure) {
        return failure.kind() == DeviceOwnershipFailure::Kind::busy;
    } catch (...) {
        return false;
    }
}

// Lets go of the reservations in order, ignoring failures: the work's own failure is the answer.
boost::asio::awaitable<void> releaseQuietly(DeviceOwnership& store, std::vector<DeviceReservation> held) {
    for (DeviceReservation& reservation : held) {
        try {
            co_await store.releaseAsync(reservation);
        } catch (...) { }
    }
}

} // namespace agentboot_detail

AgentBoot::AgentBoot(AgentSessions& sessions, Services services)
    : sessions_(sessions), model_(sessions.model()), services_(std::move(services)) {
    if (!services_.fleet) {
        AgentModel* model = &model_;
        services_.fleet = [model] { return std::make_shared<ManagedFleet>(*model); };
    }
    if (!services_.starter) {
        services_.starter = std::make_shared<ModelEmulatorStarter>(model_);
    }
}

boost::asio::awaitable<ControlDevice> AgentBoot::boot(ControlDevice device,
                                                      std::optional<ControlEmulatorProfile> profile,
                                                      std::optional<std::string> snapshot, bool managedOnly,
                                                      DeviceOwnership::Scope scope) {
    AgentTarget row = sessions_.target(device);
    bool stopped = row.record.state == ControlDeviceState::stopped;
    bool stoppedEmulator = stopped && row.record.kind == ControlDeviceKind::emulator;
    if (managedOnly && (!stoppedEmulator || profile)) {
        throw ControlError::unavailable("Select a stopped Obrisk-managed emulator.");
    }
    if (snapshot) {
        if (!stoppedEmulator || profile) {
            throw ControlError::unavailable("Select a stopped managed Lean emulator to boot a snapshot.");
        }
        co_return co_await bootEmulator(row.deviceID, std::nullopt, snapshot, managedOnly, std::move(scope));
    }
    if (!stopped) {
        if (profile) {
            throw ControlError::unavailable("Shut the emulator down before selecting a profile.");
        }
        co_return device;
    }
    switch (row.record.kind) {
    case ControlDeviceKind::simulator:
        // A simulator has no profiles: one asked for is ignored.
        co_return co_await bootSimulator(row, std::move(scope));
    case ControlDeviceKind::emulator:
        if (!profile || *profile == ControlEmulatorProfile::standard) {
            co_return co_await bootEmulator(row.deviceID, profile, std::nullopt, managedOnly,
                                            std::move(scope));
        }
        co_return co_await prepareManaged(row.deviceID, *profile, std::move(scope));
    default:
        throw ControlError::unsupported("Only virtual devices can boot.");
    }
}

boost::asio::awaitable<std::optional<ControlDevice>> AgentBoot::confirmedRunning(ControlDeviceKind kind,
                                                                                 std::string id) {
    if (!co_await model_.refreshVirtualInventory(kind)) {
        co_return std::nullopt;
    }
    auto row = sessions_.row(id);
    if (!row || row->record.state != ControlDeviceState::ready) {
        co_return std::nullopt;
    }
    co_return row->record;
}

boost::asio::awaitable<ControlDevice> AgentBoot::bootSimulator(const AgentTarget& row,
                                                               DeviceOwnership::Scope scope) {
    // Boots the simulator if needed and returns once it has finished booting.
    std::string identifier = checkedIdentifier(row.deviceID);
    AgentModel* model = &model_;
    AgentSessions::Work work = [model,
                                identifier](DeviceOwnership::Scope inner) -> boost::asio::awaitable<void> {
        std::vector<std::string> arguments{"simctl", "bootstatus", identifier, "-b"};
        co_await model->runTool(model->xcrunPath(), std::move(arguments), std::chrono::seconds(180),
                                inner.context.stopToken());
    };
    co_await sessions_.whileClaimed(ControlPlatform::iOS, row.deviceID, std::move(scope), std::move(work));
    if (auto running = co_await confirmedRunning(ControlDeviceKind::simulator, row.record.id)) {
        co_return *running;
    }
    throw ControlError::unavailable(
        "The simulator booted but inventory has not confirmed it yet. Call device_list.");
}

boost::asio::awaitable<ControlDevice>
AgentBoot::bootEmulator(std::string avd, std::optional<ControlEmulatorProfile> profile,
                        std::optional<std::string> snapshot, bool managedOnly, DeviceOwnership::Scope scope) {
    std::shared_ptr<AgentEmulatorStarter> starter = services_.starter;
    std::vector<std::string> serials = co_await starter->freeSerials();
    if (serials.empty()) {
        std::rethrow_exception(model_.unavailable("Too many emulators are running."));
    }
    for (std::size_t next = 0;; ++next) {
        const std::string& serial = serials[next];
        AgentSessions::Work work = [starter, avd, serial, profile, snapshot, managedOnly](
                                       DeviceOwnership::Scope inner) -> boost::asio::awaitable<void> {
            co_await starter->boot(avd, serial, profile, snapshot, managedOnly, inner.context.stopToken());
        };
        std::exception_ptr failure;
        try {
            co_await sessions_.whileClaimed(ControlPlatform::android, serial, scope, std::move(work));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            break;
        }
        // Another process holds this serial (or the AVD): the next free one, at once.
        if (!agentboot_detail::isBusy(failure) || next + 1 == serials.size()) {
            std::rethrow_exception(failure);
        }
    }
    if (auto running = co_await confirmedRunning(ControlDeviceKind::emulator, "avd:" + avd)) {
        co_return *running;
    }
    throw ControlError::unavailable(
        "The emulator booted but inventory has not confirmed it yet. Call device_list.");
}

boost::asio::awaitable<ControlDevice>
AgentBoot::prepareManaged(std::string avd, ControlEmulatorProfile profile, DeviceOwnership::Scope scope) {
    DeviceOwnership& store = model_.ownership();
    const std::string owner(AgentSessions::agentOwner);
    DeviceReservation source =
        co_await store.claimAsync(DeviceOwnership::resource(ControlPlatform::android, avd), owner);
    std::vector<DeviceReservation> held{source};
    std::optional<ControlEmulatorProfile> recorded;
    std::string answered;
    std::exception_ptr failure;
    try {
        recorded = co_await services_.fleet()->emulatorProfile(avd);
        if (*recorded != profile) {
            std::string managed = AgentFleet::managedName(avd, profile);
            held.insert(held.begin(),
                        co_await store.claimAsync(
                            DeviceOwnership::resource(ControlPlatform::android, managed), owner));
            answered = co_await services_.fleet()->managedAVD(avd, profile);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failure that may have left work running keeps what is held.
        if (!leavesDeviceWorkUnknown(failure)) {
            co_await agentboot_detail::releaseQuietly(store, held);
        }
        std::rethrow_exception(failure);
    }
    if (*recorded == profile) {
        // The source itself carries the profile.
        co_await store.releaseAsync(source);
        co_return co_await bootEmulator(avd, profile, std::nullopt, false, std::move(scope));
    }
    // The managed name's claim first, then the source's; each failure is the answer.
    try {
        co_await store.releaseAsync(held.front());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!leavesDeviceWorkUnknown(failure)) {
            std::vector<DeviceReservation> rest{source};
            co_await agentboot_detail::releaseQuietly(store, std::move(rest));
        }
        std::rethrow_exception(failure);
    }
    co_await store.releaseAsync(source);

    if (answered == avd) {
        co_return co_await bootEmulator(answered, profile, std::nullopt, false, std::move(scope));
    }
    if (!co_await model_.refreshVirtualInventory(ControlDeviceKind::emulator)) {
        throw ControlError::unavailable(
            "Emulator inventory has not confirmed the separate emulator's state. Call device_list.");
    }
    auto separate = sessions_.row("avd:" + answered);
    if (separate && separate->record.state == ControlDeviceState::ready) {
        co_return separate->record;
    }
    if (separate && separate->record.state == ControlDeviceState::blocked) {
        throw ControlError::unavailable("The separate emulator is already starting or unavailable.");
    }
    co_return co_await bootEmulator(answered, profile, std::nullopt, false, std::move(scope));
}

} // namespace obrisk
