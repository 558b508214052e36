#pragma once

// Applies one device-environment request to an Android device and puts the device back afterwards:
// font scale, display density, bold text, inversion, high-contrast text, animation speed, colour
// correction, language and time zone. Settings-provider values go through a ledger of its own;
// density, language and time zone are recorded here, each before its first change.
//
//   AndroidEnvironment environment(shell, helper);
//   co_await environment.set({.fontScale = 1.3, .locale = "de-DE"});   // whole request checked first
//   std::optional<std::string> failure = co_await environment.restore();
//
// `set` refuses a bad request (ControlError failed) before anything on the device changes, then
// applies the present fields in a fixed order; the first failure ends it with what was applied so
// far still recorded. `restore` never throws: every step runs, and it answers the first of its
// messages, or nothing when everything went back. Values read from the device and written back are
// single-quoted. Calls may overlap; records are changed only under the lock, never across a command.

#include "DeviceControl/Protocol/ControlConditions.h"

#include "Devices/Android/Controller/SettingsLedger.h"

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class AndroidHelper;
class AndroidShell;

class AndroidEnvironment {
public:
    static constexpr std::string_view densityText = "The display density couldn't be put back.";
    static constexpr std::string_view languageText = "The device's language couldn't be put back.";
    static constexpr std::string_view zoneText = "The time zone couldn't be put back.";
    static constexpr std::string_view settingText = "A device setting couldn't be put back.";

    AndroidEnvironment(const AndroidShell& shell, AndroidHelper& helper) : shell_(shell), helper_(helper) { }
    AndroidEnvironment(const AndroidEnvironment&) = delete;
    AndroidEnvironment& operator=(const AndroidEnvironment&) = delete;

    // Throws the first rule the request breaks.
    static void check(const ControlEnvironment& environment);
    boost::asio::awaitable<void> set(ControlEnvironment environment);
    boost::asio::awaitable<std::optional<std::string>> restore();

private:
    // Not recorded; recorded without an override (nullopt inside); recorded override.
    using DensityRecord = std::optional<std::optional<std::string>>;

    boost::asio::awaitable<void> setDensity(std::int64_t density);
    boost::asio::awaitable<void> setLocale(std::string tag);
    boost::asio::awaitable<void> setZone(std::string zone);
    boost::asio::awaitable<std::string> writeLocales(std::string tags);

    const AndroidShell& shell_;
    AndroidHelper& helper_;
    SettingsLedger ledger_;
    std::mutex mutex_;
    DensityRecord density_;
    std::optional<std::string> locales_;
    bool localesWereUnset_ = false;
    std::optional<std::string> zone_;
};

} // namespace obrisk
