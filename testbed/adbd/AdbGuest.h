#pragma once

// The device's system side, as an emulator guest shows it to the host's guest readings and guest
// trim: service checks, a boot id that changes with every start, `top` and the memory dump of the
// device's real processes (this daemon as the system server, and the programs its shell started),
// device_config with local overrides, the owner user, the location, Bluetooth and account-sync
// switches, and the enabled state of its system packages. What these commands change is kept in the
// device's folder with the settings, so it outlives a restart as a guest's data partition does; and
// the phone's running state is kept there when the emulator saves a snapshot.

#include "AdbShellIO.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace obrisk::testbed {

class AdbCommandTable;
class AdbLogBuffer;
class AdbProcessTable;
class AdbSettings;
class Phone;

class AdbGuest {
public:
    // The device the guest is: its serial (an emulator's starts "emulator-"), the AVD it was started
    // from, its folder, whether it resumes from a saved state, and the framework services it still lacks.
    struct Place {
        std::string serial;
        std::string avdName;
        std::filesystem::path root;
        bool resume = false;
        std::set<std::string> missingServices;
    };

    // Boots the guest: a fresh boot id, ro.kernel.qemu for an emulator's guest, and the kept guest
    // state read back.
    AdbGuest(AdbSettings& settings, const AdbProcessTable& processes, AdbLogBuffer& log,
             const AdbCommandTable& commands, Place place);

    void addTo(AdbCommandTable& commands);
    // Writes the settings and guest state to the device's kept-state file when they changed.
    void keep();
    // The phone's running state (open apps, typed text, device state) as the device's memory holds
    // it: written to the device's folder only when the emulator saves a snapshot, read back only by
    // a device resumed from one (a cold boot forgets it). Phone's thread.
    bool savePhone(Phone& shown);
    void bootPhone(Phone& shown);
    // The framework's guest requests of the agent's guest programs: the owner's account auto-sync
    // switch (read, or set to "true" or "false") and the activity manager's refresh.
    std::pair<int, std::string> frameworkRequest(std::uint8_t type, const std::string& body);

private:
    void boot();
    std::filesystem::path phoneStateFile() const;
    std::optional<int> serviceCheck(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> dump(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> currentUser(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> location(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> bluetooth(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> packageStates(const AdbArgs& args, AdbShellIO& io);
    int top(const AdbArgs& args, AdbShellIO& io);
    int memory(AdbShellIO& io);
    int config(const AdbArgs& args, AdbShellIO& io);
    // The cached-process limit as configured: a local override before the flag, 32 without either.
    int configuredCachedLimit() const;

    AdbSettings& settings_;
    const AdbProcessTable& processes_;
    AdbLogBuffer& log_;
    const AdbCommandTable& commands_;
    Place place_;

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::string>> deviceConfig_; // namespace -> key -> value
    std::map<std::string, std::map<std::string, std::string>> configOverrides_;
    std::map<std::string, int> systemPackages_; // package -> enabled state (0 default ... 4)
    bool locationEnabled_ = true, masterSync_ = true, bluetoothOn_ = true;
    int currentUser_ = 0;
    std::string kept_; // what the kept-state file holds now
    // The cached-process limit the activity manager uses: it follows the configured value when a flag
    // changes and at boot, but a local override set or cleared since then reaches it only when it is
    // refreshed (the agent's cache program). None while it follows.
    std::optional<int> cachedLimitInUse_;
};

} // namespace obrisk::testbed
