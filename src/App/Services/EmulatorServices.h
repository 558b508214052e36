#pragma once

// What booting and creating devices for agents asks of the emulator and fleet code: the emulator
// starter (free console serials and a start that waits until the emulator has booted) and the
// fleet (simulator and emulator creation, and the emulators' recorded profiles). ManagedFleet is
// the fleet of device management; ModelEmulatorStarter hands both to the app's one starter.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlEmulatorProfile.h"
#include "DeviceManagement/FleetParsing.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class AgentModel;
class FleetService;

class AgentEmulatorStarter {
public:
    virtual ~AgentEmulatorStarter() = default;
    // "emulator-5554" to "emulator-5682" in steps of 2 that the debug bridge does not list, in
    // ascending order.
    virtual boost::asio::awaitable<std::vector<std::string>> freeSerials() = 0;
    // Claims the AVD, starts it on the serial and returns once it has booted; a held AVD fails
    // with the reservation store's busy.
    virtual boost::asio::awaitable<void> boot(std::string avd, std::string serial,
                                              std::optional<ControlEmulatorProfile> profile,
                                              std::optional<std::string> snapshot, bool managedOnly,
                                              std::stop_token stop) = 0;
};

class AgentFleet {
public:
    virtual ~AgentFleet() = default;
    // The profile the AVD's ownership receipt records; standard without a receipt.
    virtual boost::asio::awaitable<ControlEmulatorProfile> emulatorProfile(std::string avd) = 0;
    // The AVD to boot for the source and profile: the source itself when its receipt records the
    // profile, else "<source>_obrisk_<profile>", created when missing.
    virtual boost::asio::awaitable<std::string> managedAVD(std::string source,
                                                           ControlEmulatorProfile profile) = 0;
    virtual boost::asio::awaitable<std::vector<SimulatorRuntimeChoice>> simulatorChoices() = 0;
    // Answers the new simulator's UDID.
    virtual boost::asio::awaitable<std::string> createSimulator(std::string name, std::string deviceType,
                                                                std::string runtime) = 0;
    virtual boost::asio::awaitable<std::vector<AndroidImageChoice>> androidImages() = 0;
    virtual boost::asio::awaitable<std::vector<std::string>> androidProfiles() = 0;
    virtual boost::asio::awaitable<void> createAVD(std::string name, std::string image, std::string profile,
                                                   ControlEmulatorProfile emulatorProfile) = 0;
    // The requested image, or the newest one that suits the profile; fails telling which to install.
    virtual std::string selectedImage(const std::vector<AndroidImageChoice>& images,
                                      ControlEmulatorProfile profile) = 0;

    // "<source>_obrisk_<profile raw value>": the separate emulator that carries a profile.
    static std::string managedName(std::string_view source, ControlEmulatorProfile profile);
};

// The app's one emulator starter, seen by the agents: free serials and boots under the AVD's claim.
class ModelEmulatorStarter final : public AgentEmulatorStarter {
public:
    static constexpr std::string_view unavailableText = "Emulators can't be started by agents in this build.";

    explicit ModelEmulatorStarter(AgentModel& model) : model_(model) { }
    boost::asio::awaitable<std::vector<std::string>> freeSerials() override;
    boost::asio::awaitable<void> boot(std::string avd, std::string serial,
                                      std::optional<ControlEmulatorProfile> profile,
                                      std::optional<std::string> snapshot, bool managedOnly,
                                      std::stop_token stop) override;

private:
    AgentModel& model_;
};

// The device-management fleet: simulators through simctl, emulators through the Android SDK, each
// AVD's profile from its ownership receipt. Its refusals reach agents as the model's unavailable.
class ManagedFleet final : public AgentFleet {
public:
    explicit ManagedFleet(AgentModel& model);
    ~ManagedFleet() override;
    boost::asio::awaitable<ControlEmulatorProfile> emulatorProfile(std::string avd) override;
    boost::asio::awaitable<std::string> managedAVD(std::string source,
                                                   ControlEmulatorProfile profile) override;
    boost::asio::awaitable<std::vector<SimulatorRuntimeChoice>> simulatorChoices() override;
    boost::asio::awaitable<std::string> createSimulator(std::string name, std::string deviceType,
                                                        std::string runtime) override;
    boost::asio::awaitable<std::vector<AndroidImageChoice>> androidImages() override;
    boost::asio::awaitable<std::vector<std::string>> androidProfiles() override;
    boost::asio::awaitable<void> createAVD(std::string name, std::string image, std::string profile,
                                           ControlEmulatorProfile emulatorProfile) override;
    std::string selectedImage(const std::vector<AndroidImageChoice>& images,
                              ControlEmulatorProfile profile) override;

private:
    AgentModel& model_;
    std::unique_ptr<FleetService> fleet_;
};

} // namespace obrisk
