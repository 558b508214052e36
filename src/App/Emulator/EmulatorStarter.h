#pragma once

// Starts Android virtual devices: the single place the app launches the emulator program. A boot
// claims the AVD in the reservation store, reads its saved profile and host plan, launches the
// emulator on the serial's console port (gRPC on the console port + 3000), probes the guest until
// it is ready, and proves on the console that the emulator there is the requested AVD. A failed
// start stops what it launched (console kill only after the console named the AVD, then SIGTERM,
// then SIGKILL) and keeps its claim only when that stop could not be confirmed.
//
//   EmulatorStarter starter(Tools::shared(), DeviceOwnership::shared());
//   auto free = co_await starter.freeSerials();                    // {"emulator-5554", ...}
//   co_await starter.boot("Pixel_8", free.front(), std::nullopt, std::nullopt, false, stop);
//
// After a good boot a claim that cannot be let go is logged and kept for Disconnect All: the boot
// still succeeds, since the emulator runs. Holds no state between calls; boots of different AVDs may run at
// once. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Emulator/EmulatorStartSteps.h"
#include "App/Shared/DeviceReservation.h"
#include "DeviceManagement/EmulatorProfile.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ChildProcess;
class DeviceOwnership;
class Tools;
struct EmulatorLaunchConfiguration;

class EmulatorStarter {
public:
    using LaunchConfigurationReader =
        std::function<boost::asio::awaitable<EmulatorLaunchConfiguration>(std::string avd)>;

    static constexpr std::string_view ownerLabel = "Obrisk Devices";
    static constexpr int firstConsolePort = 5554;
    static constexpr int lastConsolePort = 5682;
    static constexpr std::chrono::seconds bootLimit{180};
    static constexpr std::chrono::seconds probeLimit{5};
    static constexpr std::chrono::seconds pauseLimit{1};
    static constexpr std::chrono::seconds servicesGrace{10};
    static constexpr std::chrono::seconds identityTimeout{3};
    static constexpr std::chrono::seconds listTimeout{30};
    // The stop of a failed start.
    static constexpr std::chrono::seconds stopIdentityTimeout{2};
    static constexpr std::chrono::seconds stopKillTimeout{5};
    static constexpr std::chrono::milliseconds stopPoll{100};
    static constexpr int pollsAfterConsoleKill = 40;
    static constexpr int pollsAfterTerminate = 40;
    static constexpr int pollsAfterKill = 20;
    // How long a killed emulator may stay in the debug bridge's list, and how often it is looked for.
    static constexpr std::chrono::seconds goneLimit{20};
    static constexpr std::chrono::milliseconds gonePoll{200};

    // The launch configuration is read from a fresh FleetService unless `launchConfiguration` is given.
    EmulatorStarter(const Tools& tools, DeviceOwnership& ownership,
                    LaunchConfigurationReader launchConfiguration = {});
    virtual ~EmulatorStarter();
    EmulatorStarter(const EmulatorStarter&) = delete;
    EmulatorStarter& operator=(const EmulatorStarter&) = delete;

    void setGuestTrim(std::shared_ptr<GuestTrimReapplying> guestTrim);
    void setSnapshots(std::shared_ptr<SnapshotBooting> snapshots);

    // The serials emulator-5554 ... emulator-5682 (even ports) that "adb devices" does not mention,
    // ascending; the bridge's failure passes through.
    virtual boost::asio::awaitable<std::vector<std::string>> freeSerials();
    // Returns once the AVD runs on `serial`, booted and proven; nothing of it is held afterwards.
    // The AVD's claim is held meanwhile and kept only after a failure of case cleanupUnconfirmed.
    boost::asio::awaitable<void> boot(std::string avd, std::string serial,
                                      std::optional<EmulatorProfile> profile,
                                      std::optional<std::string> snapshot, bool managedOnly,
                                      std::stop_token stop);
    // The boot without the AVD's claim, for a caller that holds it already: the saved profile and
    // host plan checked, the snapshot planned, the emulator started and proven.
    virtual boost::asio::awaitable<void> launch(std::string avd, std::string serial,
                                                std::optional<EmulatorProfile> profile,
                                                std::optional<std::string> snapshot, bool managedOnly,
                                                std::stop_token stop);

    // The emulator's arguments (without the executable).
    static std::vector<std::string> arguments(std::string_view avd, int port,
                                              const std::optional<std::vector<std::string>>& plannedFlags,
                                              const std::optional<std::vector<std::string>>& resumeFlags);
    // Every candidate serial that occurs nowhere in the output of "adb devices".
    static std::vector<std::string> serialsMissingFrom(std::string_view adbDevices);
    // The console port of "emulator-<port>" (whatever the first nine characters are); none when
    // the rest is empty or not a decimal number.
    static std::optional<int> consolePort(std::string_view serial);

    // Returns once the listing of "adb devices" that `listing` reads no longer names `serial`, or
    // after goneLimit, or when `stop` asks. An emulator told to quit stays listed, offline, while it
    // goes, and an inventory read meanwhile takes it for one still starting; a shutdown that returns
    // before it is gone leaves its row saying so. Never fails: a listing that fails counts as gone.
    static boost::asio::awaitable<void>
    untilUnlisted(std::function<boost::asio::awaitable<std::string>()> listing, std::string serial,
                  Clock& clock, std::stop_token stop);
    // The same through this starter's debug bridge.
    boost::asio::awaitable<void> untilGone(std::string serial, std::stop_token stop) const;
    // Whether a line of "adb devices" output names `serial` as its device.
    static bool lists(std::string_view adbDevices, std::string_view serial);

    // Ends an emulator this process launched: the console's kill once the console named the AVD
    // (skipped without a serial), then SIGTERM, then SIGKILL, each followed by bounded polls. True
    // when the process no longer runs. Never fails.
    boost::asio::awaitable<bool> stop(ChildProcess& emulator, std::string avd,
                                      std::optional<std::string> serial) const;

private:
    boost::asio::awaitable<void> start(std::string avd, std::string serial,
                                       std::optional<std::vector<std::string>> plannedFlags,
                                       std::optional<EmulatorBootPlan> resume, std::stop_token stop);
    boost::asio::awaitable<void> waitUntilReady(ChildProcess& emulator, const std::string& avd,
                                                const std::string& serial, bool resuming,
                                                std::stop_token stop);
    boost::asio::awaitable<bool> consoleNames(const std::string& avd, const std::string& serial,
                                              Clock::Duration timeout) const;
    void noticeLingeringClaim(const DeviceReservation& claim, const std::exception_ptr& failure);
    boost::asio::awaitable<bool> waitWhileRunning(ChildProcess& emulator, int polls) const;

    const Tools& tools_;
    DeviceOwnership& ownership_;
    LaunchConfigurationReader launchConfiguration_;
    std::shared_ptr<GuestTrimReapplying> guestTrim_;
    std::shared_ptr<SnapshotBooting> snapshots_;
};

} // namespace obrisk
