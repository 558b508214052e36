#pragma once

// The pair's steps carried out on real devices: creating the pair's simulator and emulator through
// the fleet service, Lean for the simulator through its service profile and for the emulator
// through its slim profile, the host-memory admission, boots and shutdowns through the app's control
// host (so they take the same reservations and inventory confirmations as an agent's), and showing
// the simulator on the stage with the emulator in a window of its own beside it.
//
//   auto ops = std::make_shared<LivePairOperations>(PairParts::of(model), services);
//   PairOutcome outcome = co_await PairRunner::start(plan, saved, *ops);
//
// Main executor only, like the model. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Pair/PairParts.h"
#include "App/Pair/PairRunner.h"
#include "App/Services/EmulatorServices.h"
#include "DeviceControl/Protocol/ControlEmulatorProfile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class AgentModel;
class AppControlHost;
class AgentFleet;
class HostMemory;
class SimulatorServices;

class LivePairOperations final : public PairOperations {
public:
    struct Services {
        std::shared_ptr<AppControlHost> host; // boots and shutdowns, the agents' view of the model
        std::shared_ptr<AgentFleet> fleet;
        std::shared_ptr<SimulatorServices> services; // the simulator's service profiles
        HostMemory* memory = nullptr;
        std::function<void(const std::string& id)> placeWindow; // beside the stage window
    };

    static constexpr std::string_view leanRuntime = "iOS-27-2";
    static constexpr std::string_view simulatorName = "Obrisk_Pair_iPhone";
    static constexpr std::string_view emulatorName = "Obrisk_Pair_Android";
    static constexpr std::string_view simulatorClaim = "pair-create:Obrisk_Pair_iPhone";
    static constexpr std::string_view servicesOwner = "Obrisk Devices";
    // What holds a member while the pair shuts it down.
    static constexpr std::string_view shutdownOwner = "Obrisk Devices (pair)";

    LivePairOperations(PairParts parts, Services services);

    void report(PairStep step) override;
    boost::asio::awaitable<DeviceTarget> create(PairPlatform platform) override;
    boost::asio::awaitable<PairLean> applyLean(DeviceTarget iOS) override;
    void save(PairRecord record) override;
    boost::asio::awaitable<void> admit(std::vector<DevicePoolBoot> boots) override;
    boost::asio::awaitable<DeviceTarget> bootIOS(DeviceTarget iOS) override;
    boost::asio::awaitable<PairMember> bootAndroid(DeviceTarget android) override;
    boost::asio::awaitable<void> show(DeviceTarget iOS, DeviceTarget android) override;
    boost::asio::awaitable<void> letGo(std::string id) override;
    boost::asio::awaitable<void> shutDown(std::string id) override;
    boost::asio::awaitable<void> restoreServices(std::string iOSID) override;
    std::string describe(const std::exception_ptr& failure) const override;

    // The iPhone type and runtime a new pair simulator is made with: runtimes whose id holds "iOS"
    // and that offer an iPhone (never a Duo), the Lean runtime first. None when no runtime does.
    struct SimulatorChoice {
        std::string deviceType;
        std::string runtime;
        bool operator==(const SimulatorChoice&) const = default;
    };
    static std::optional<SimulatorChoice>
    simulatorChoice(const std::vector<SimulatorRuntimeChoice>& runtimes);
    // The first hardware profile beginning with "pixel", else the first one.
    static std::optional<std::string> hardwareProfile(const std::vector<std::string>& profiles);

private:
    std::optional<DeviceTarget> listed(const std::string& id) const;
    DeviceTarget listedOrGone(const std::string& id, const std::string& name) const;
    // Writes the Lean or the stock service profile into the shut-down simulator under a claim.
    boost::asio::awaitable<void> writeServices(DeviceTarget iOS, bool lean);
    boost::asio::awaitable<DeviceTarget> bootFor(DeviceTarget target,
                                                 std::optional<ControlEmulatorProfile> profile);
    boost::asio::awaitable<void> connectShown(const DeviceTarget& target);
    bool isConnected(const std::string& id) const;

    PairParts parts_;
    Services services_;
};

} // namespace obrisk
