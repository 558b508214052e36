#pragma once

// Network conditions and the status bar of one Android device, each put back when the device is
// released.
//
// AndroidNetwork switches airplane mode and the Wi-Fi and mobile-data radios (a phone needs no root
// for these) and, on an emulator, also slows the link through the console's speed and delay. Each
// switch records the state it had before its first change.
//
//   AndroidNetwork network(shell, /*isEmulator=*/false);
//   co_await network.set(ControlNetworkCondition::offline);
//   std::optional<std::string> failure = co_await network.restore();
//
// AndroidStatusBar shows fixed values in the status bar through the system UI's demo mode; the
// setting that allows demo mode goes through a ledger of its own and is put back only by restore.
//
//   AndroidStatusBar bar(shell);
//   co_await bar.set(ControlStatusBar{.time = "09:41", .batteryPercent = 100});
//   co_await bar.set(std::nullopt);                    // leaves demo mode
//
// Refusals (unsupported conditions, a malformed time) come before any command. `restore` never
// throws, runs every step, keeps what could not be put back for the next try and answers the first
// failure's sentence. Calls may overlap; state changes only under the lock, never across a command.

#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Protocol/ControlNetworkCondition.h"
#include "Devices/Android/Controller/SettingsLedger.h"

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class AndroidShell;

class AndroidNetwork {
public:
    static constexpr std::string_view packetLossText =
        "Android offers no packet loss setting without root, on an emulator or a phone.";
    static constexpr std::string_view phoneSpeedText =
        "An Android phone can't be slowed without root. It can do full, wifi, lte and offline.";
    static constexpr std::string_view airplaneText = "Airplane mode couldn't be put back.";
    static constexpr std::string_view radiosText = "The radios couldn't be put back.";
    static constexpr std::string_view shapedText = "The emulator's network speed couldn't be put back.";

    AndroidNetwork(const AndroidShell& shell, bool isEmulator) : shell_(shell), isEmulator_(isEmulator) { }
    AndroidNetwork(const AndroidNetwork&) = delete;
    AndroidNetwork& operator=(const AndroidNetwork&) = delete;

    boost::asio::awaitable<void> set(ControlNetworkCondition condition);
    boost::asio::awaitable<std::optional<std::string>> restore();

private:
    struct Radios {
        bool wifi = true;
        bool data = true;
    };

    boost::asio::awaitable<void> setAirplane(bool on);
    boost::asio::awaitable<void> setRadios(Radios wanted);
    boost::asio::awaitable<void> apply(Radios radios, Clock::Duration limit);
    boost::asio::awaitable<bool> shape(std::string_view speed, std::string_view delay);

    const AndroidShell& shell_;
    const bool isEmulator_;
    std::mutex mutex_;
    bool shaped_ = false;
    std::optional<bool> airplane_;
    std::optional<Radios> radios_;
};

class AndroidStatusBar {
public:
    static constexpr std::string_view timeText = "A status bar time looks like 09:41.";
    static constexpr std::string_view exitText = "The status bar couldn't leave its demo mode.";
    static constexpr std::string_view settingText = "The status bar's setting couldn't be put back.";

    explicit AndroidStatusBar(const AndroidShell& shell) : shell_(shell) { }
    AndroidStatusBar(const AndroidStatusBar&) = delete;
    AndroidStatusBar& operator=(const AndroidStatusBar&) = delete;

    // Nothing leaves demo mode (the demo switch stays on until restore).
    boost::asio::awaitable<void> set(std::optional<ControlStatusBar> bar);
    boost::asio::awaitable<std::optional<std::string>> restore();

    // The demo commands of a bar, each an `am broadcast` argument list; throws the time refusal.
    static std::vector<std::string> demoCommands(const ControlStatusBar& bar);

private:
    boost::asio::awaitable<void> leaveDemo();

    const AndroidShell& shell_;
    SettingsLedger ledger_;
    std::mutex mutex_;
    bool active_ = false;
};

} // namespace obrisk
