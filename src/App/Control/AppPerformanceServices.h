#pragma once

// What the app's performance host works with in this build: the simulator services over simctl,
// launchd and perfprobe (SvcgateServices), process readings from /proc, the model's fleet state and
// reservations, and emulators read through their ownership receipts and the app's one guest trim.
//
//   plane environment: .performance = appPerformanceHostMaker()
//
// Moderately heavy: pulls the performance host.

#include "App/Control/AppPerformanceHost.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace obrisk {

class BackendFailure;

// The fleet tool as the performance host sees it, over the model: what runs on a device, a start
// under way, and an emulator claimed through the agents' reservations.
class ModelPerformanceFleet final : public PerformanceFleet {
public:
    // `simulators` repairs clones, under the agents' claims of both simulators.
    ModelPerformanceFleet(AgentModel& model, std::shared_ptr<AgentSessions> sessions,
                          std::stop_token quitting, std::shared_ptr<SimulatorServices> simulators)
        : model_(model), sessions_(std::move(sessions)), quitting_(std::move(quitting)),
          simulators_(std::move(simulators)) { }

    std::optional<std::string> activity(const std::string& id) const override;
    bool isConnecting(const std::string& id) const override;
    void performanceChanged() override { }
    boost::asio::awaitable<void> holdingEmulator(AgentTarget row,
                                                 std::function<boost::asio::awaitable<void>()> work) override;
    boost::asio::awaitable<std::string> cloneRepair(AgentTarget source, AgentTarget clone,
                                                    ControlPerformanceAction action,
                                                    std::optional<std::string> expect,
                                                    std::optional<SimulatorDeviceSet> set,
                                                    std::stop_token stop) override;

private:
    AgentModel& model_;
    std::shared_ptr<AgentSessions> sessions_;
    std::stop_token quitting_;
    std::shared_ptr<SimulatorServices> simulators_;
};

// Emulators as this build knows them: an AVD's profile is what its ownership receipt records (the
// standard one without a receipt, a failure when the receipt cannot be read); the guest's health,
// CPU and memory are read through the debug bridge and perfprobe behind the guest identity checks,
// and its settings are watched, applied and restored by the app's one guest trim.
class StandardEmulatorPerformance final : public EmulatorPerformance {
public:
    // `avdHome` is the folder of the AVDs, this process's own when none is given.
    explicit StandardEmulatorPerformance(AgentModel& model,
                                         std::optional<std::filesystem::path> avdHome = std::nullopt)
        : model_(model), avdHome_(std::move(avdHome)) { }

    boost::asio::awaitable<Profile> profile(std::string avd) override;
    boost::asio::awaitable<GuestReading> guestMemory(AgentTarget row) override;
    boost::asio::awaitable<GuestReading> guestCPU(AgentTarget row) override;
    boost::asio::awaitable<GuestReading> guestHealth(AgentTarget row) override;
    boost::asio::awaitable<std::string> watch(std::string avd, std::string serial) override;
    boost::asio::awaitable<void> change(std::string avd, std::string serial, bool restoring,
                                        std::optional<std::string> watchToken) override;

private:
    std::exception_ptr modelFailure(const BackendFailure& error) const;
    // The guest reading `which` of the row, its failures in the model's terms.
    boost::asio::awaitable<GuestReading> reading(AgentTarget row, int which);
    AgentModel& model_;
    std::optional<std::filesystem::path> avdHome_;
};

using PerformanceHostMaker = std::function<std::shared_ptr<AppPerformanceHost>(
    AgentModel& model, Executor main, Clock& clock, std::shared_ptr<AgentSessions> sessions,
    std::stop_token quitting)>;

// Makes the performance host with this build's services.
PerformanceHostMaker appPerformanceHostMaker();

} // namespace obrisk
