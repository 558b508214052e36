#pragma once

// Booting a stopped simulator or emulator for an agent: whether the device may boot as asked, a
// simulator booted under the agent's claim, an emulator started on the first free console serial
// (moving on to the next when another process holds one), and the separate emulator that carries
// a lean or headless profile prepared first. Answers the device's record once the refreshed
// inventory shows it running.
//
//   AgentBoot boots(sessions, {.fleet = makeFleet, .starter = starter});
//   ControlDevice running = co_await boots.boot(device, profile, snapshot, managedOnly, scope);
//
// Runs on the main executor, like the model. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Control/AgentSessions.h"
#include "App/Services/EmulatorServices.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class AgentBoot {
public:
    struct Services {
        // A new fleet service for each request.
        std::function<std::shared_ptr<AgentFleet>()> fleet;
        std::shared_ptr<AgentEmulatorStarter> starter;
    };

    // Without services: the stand-ins of EmulatorServices.h over the model.
    AgentBoot(AgentSessions& sessions, Services services = {});

    // The requested device unchanged when it is not stopped and no profile is asked for.
    boost::asio::awaitable<ControlDevice> boot(ControlDevice device,
                                               std::optional<ControlEmulatorProfile> profile,
                                               std::optional<std::string> snapshot, bool managedOnly,
                                               DeviceOwnership::Scope scope);

    const Services& services() const noexcept { return services_; }

private:
    boost::asio::awaitable<ControlDevice> bootSimulator(const AgentTarget& row, DeviceOwnership::Scope scope);
    boost::asio::awaitable<ControlDevice> bootEmulator(std::string avd,
                                                       std::optional<ControlEmulatorProfile> profile,
                                                       std::optional<std::string> snapshot, bool managedOnly,
                                                       DeviceOwnership::Scope scope);
    boost::asio::awaitable<ControlDevice> prepareManaged(std::string avd, ControlEmulatorProfile profile,
                                                         DeviceOwnership::Scope scope);
    // The running record of the row with the id after one refresh of the kind; nothing when the
    // refresh read nothing fresh or the row is not ready.
    boost::asio::awaitable<std::optional<ControlDevice>> confirmedRunning(ControlDeviceKind kind,
                                                                          std::string id);

    AgentSessions& sessions_;
    AgentModel& model_;
    Services services_;
};

} // namespace obrisk
