#include "App/Control/AppPerformanceServices.h"

#include "App/Performance/ProcPerformanceMemory.h"
#include "App/Services/SvcgateServices.h"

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

boost::asio::awaitable<std::string> ModelPerformanceFleet::cloneRepair(AgentTarget, AgentTarget,
                                                                       ControlPerformanceAction,
                                                                       std::optional<std::string>,
                                                                       std::optional<SimulatorDeviceSet>) {
    std::rethrow_exception(model_.unavailable(std::string(cloneUnavailable)));
    co_return std::string(); // a coroutine, so the refusal arrives where the call is awaited
}

void StandardEmulatorPerformance::refuse() const {
    std::rethrow_exception(model_.unavailable(std::string(guestUnavailable)));
}

boost::asio::awaitable<EmulatorPerformance::Profile> StandardEmulatorPerformance::profile(std::string) {
    co_return Profile{"standard", "Standard"};
}

boost::asio::awaitable<EmulatorPerformance::GuestReading>
StandardEmulatorPerformance::guestMemory(AgentTarget) {
    refuse();
    co_return GuestReading{};
}

boost::asio::awaitable<EmulatorPerformance::GuestReading> StandardEmulatorPerformance::guestCPU(AgentTarget) {
    refuse();
    co_return GuestReading{};
}

boost::asio::awaitable<EmulatorPerformance::GuestReading>
StandardEmulatorPerformance::guestHealth(AgentTarget) {
    refuse();
    co_return GuestReading{};
}

boost::asio::awaitable<std::string> StandardEmulatorPerformance::watch(std::string, std::string) {
    refuse();
    co_return std::string();
}

boost::asio::awaitable<void> StandardEmulatorPerformance::change(std::string, std::string, bool,
                                                                 std::optional<std::string>) {
    refuse();
    co_return;
}

PerformanceHostMaker appPerformanceHostMaker() {
    return [](AgentModel& model, Executor main, Clock& clock, std::shared_ptr<AgentSessions> sessions,
              std::stop_token quitting) {
        AppPerformanceHost::Services services;
        services.simulators =
            std::make_shared<SvcgateServices>(model, SvcgateServices::Locations::standard());
        services.emulators = std::make_shared<StandardEmulatorPerformance>(model);
        services.memory = std::make_shared<ProcPerformanceMemory>(clock);
        services.fleet = std::make_shared<ModelPerformanceFleet>(model, sessions, quitting);
        return std::make_shared<AppPerformanceHost>(model, std::move(main), clock, std::move(sessions),
                                                    std::move(services), std::move(quitting));
    };
}

} // namespace obrisk
