#include "App/Control/AppPerformanceServices.h"

#include "App/Performance/ProcPerformanceMemory.h"
#include "App/Services/PerfprobeHelper.h"
#include "App/Services/SvcgateServices.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Android/Guest/EmulatorGuestReports.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"

#include <algorithm>
#include <filesystem>

namespace obrisk {

std::optional<std::string> ModelPerformanceFleet::activity(const std::string& id) const {
    return model_.isFleetBusy(id) ? std::optional<std::string>("working") : std::nullopt;
}

bool ModelPerformanceFleet::isConnecting(const std::string& id) const {
    return model_.isConnecting(id);
}

boost::asio::awaitable<void>
ModelPerformanceFleet::holdingEmulator(AgentTarget row, std::function<boost::asio::awaitable<void>()> work) {
    // The running emulator is claimed by its serial, as every other agent operation on it is.
    AgentSessions::Work held = [work = std::move(work)](DeviceOwnership::Scope) { return work(); };
    co_await sessions_->whileClaimed(ControlPlatform::android, row.deviceID,
                                     DeviceOwnership::Scope{CallContext(quitting_), std::nullopt},
                                     std::move(held));
}

boost::asio::awaitable<std::string> ModelPerformanceFleet::cloneRepair(AgentTarget source, AgentTarget clone,
                                                                       ControlPerformanceAction action,
                                                                       std::optional<std::string> expect,
                                                                       std::optional<SimulatorDeviceSet> set,
                                                                       std::stop_token stop) {
    // Every repair of the same two simulators claims them in one order, whichever is the source, so
    // two holders cannot each take one and wait for the other.
    const std::string first = std::min(source.deviceID, clone.deviceID);
    const std::string second = std::max(source.deviceID, clone.deviceID);
    auto reply = std::make_shared<std::string>();
    AgentSessions::Work repair = [simulators = simulators_, source = source.deviceID, clone = clone.deviceID,
                                  action, expect, set, stop,
                                  reply](DeviceOwnership::Scope) -> boost::asio::awaitable<void> {
        *reply = co_await simulators->cloneRepair(source, clone, action, expect, set, stop);
    };
    AgentSessions::Work both = [sessions = sessions_, second, repair](DeviceOwnership::Scope held) {
        return sessions->whileClaimed(ControlPlatform::iOS, second,
                                      DeviceOwnership::Scope{held.context, std::nullopt}, repair);
    };
    co_await sessions_->whileClaimed(ControlPlatform::iOS, first,
                                     DeviceOwnership::Scope{CallContext(quitting_), std::nullopt},
                                     std::move(both));
    co_return *reply;
}

boost::asio::awaitable<EmulatorPerformance::Profile> StandardEmulatorPerformance::profile(std::string avd) {
    // A fleet service of this one call reads the receipt as it is now; a receipt that cannot be
    // read fails the call with its reason rather than passing the AVD off as standard.
    FleetService::Setup setup = FleetService::processSetup();
    if (avdHome_) {
        setup.avdHome = *avdHome_;
    }
    const FleetService fleet(std::move(setup));
    const EmulatorProfile found = fleet.emulatorProfile(avd);
    co_return Profile{std::string(rawValue(found)), std::string(displayName(found))};
}

boost::asio::awaitable<EmulatorPerformance::GuestReading>
StandardEmulatorPerformance::reading(AgentTarget row, int which) {
    DeviceTarget target = DeviceTarget::make(
        row.record.id,
        row.record.kind == ControlDeviceKind::emulator ? DeviceKind::emulator : DeviceKind::androidPhone,
        row.deviceID, row.record.name, row.record.detail,
        row.record.state == ControlDeviceState::ready ? DeviceAvailability::ready()
        : row.record.state == ControlDeviceState::stopped
            ? DeviceAvailability::stopped()
            : DeviceAvailability::blocked(row.record.reason.value_or("")));
    GuestTools tools(std::make_shared<SystemProcessRunner>(), model_.adbPath(),
                     std::filesystem::path(PerfprobeHelper::ownFolder()) / "perfprobe");
    std::exception_ptr failure;
    try {
        EmulatorGuest::Health health =
            which == 0   ? co_await EmulatorGuestMemory::read(tools, std::move(target))
            : which == 1 ? co_await EmulatorGuestCPU::read(tools, std::move(target))
                         : co_await EmulatorGuest::health(tools, std::move(target));
        co_return GuestReading{health.bootID.lowerText(), std::move(health.report)};
    } catch (const BackendFailure& error) {
        failure = modelFailure(error);
    }
    std::rethrow_exception(failure);
}

boost::asio::awaitable<EmulatorPerformance::GuestReading>
StandardEmulatorPerformance::guestMemory(AgentTarget row) {
    return reading(std::move(row), 0);
}

boost::asio::awaitable<EmulatorPerformance::GuestReading>
StandardEmulatorPerformance::guestCPU(AgentTarget row) {
    return reading(std::move(row), 1);
}

boost::asio::awaitable<EmulatorPerformance::GuestReading>
StandardEmulatorPerformance::guestHealth(AgentTarget row) {
    return reading(std::move(row), 2);
}

boost::asio::awaitable<std::string> StandardEmulatorPerformance::watch(std::string avd, std::string serial) {
    std::exception_ptr failure;
    try {
        EmulatorGuestTrim::WatchReport report = co_await EmulatorGuestTrim::shared().watch(avd, serial);
        co_return report.encoded();
    } catch (const BackendFailure& error) {
        failure = modelFailure(error);
    }
    std::rethrow_exception(failure);
}

boost::asio::awaitable<void> StandardEmulatorPerformance::change(std::string avd, std::string serial,
                                                                 bool restoring,
                                                                 std::optional<std::string> watchToken) {
    std::exception_ptr failure;
    try {
        co_await EmulatorGuestTrim::shared().change(avd, serial, restoring, std::nullopt,
                                                    std::move(watchToken));
        co_return;
    } catch (const BackendFailure& error) {
        failure = modelFailure(error);
    }
    std::rethrow_exception(failure);
}

std::exception_ptr StandardEmulatorPerformance::modelFailure(const BackendFailure& error) const {
    return error.kind() == BackendFailure::Kind::unavailable ? model_.unavailable(error.message())
                                                             : model_.cleanupUnconfirmed(error.message());
}

PerformanceHostMaker appPerformanceHostMaker() {
    return [](AgentModel& model, Executor main, Clock& clock, std::shared_ptr<AgentSessions> sessions,
              std::stop_token quitting) {
        AppPerformanceHost::Services services;
        auto simulators = std::make_shared<SvcgateServices>(model, SvcgateServices::Locations::standard());
        services.simulators = simulators;
        services.emulators = std::make_shared<StandardEmulatorPerformance>(model);
        services.memory = std::make_shared<ProcPerformanceMemory>(clock);
        services.fleet = std::make_shared<ModelPerformanceFleet>(model, sessions, quitting, simulators);
        return std::make_shared<AppPerformanceHost>(model, std::move(main), clock, std::move(sessions),
                                                    std::move(services), std::move(quitting));
    };
}

} // namespace obrisk
