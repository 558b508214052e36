#include "Devices/Android/Controller/AndroidNetwork.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace obrisk {

namespace androidnetwork_detail {

constexpr auto changeLimit = std::chrono::seconds(30);
constexpr auto restoreLimit = std::chrono::seconds(10);
constexpr auto consoleLimit = std::chrono::seconds(5);
constexpr std::string_view demoPrefix = "am broadcast -a com.android.systemui.demo ";
constexpr std::string_view demoExit = "am broadcast -a com.android.systemui.demo -e command exit >/dev/null";

std::string_view word(bool on) {
    return on ? "enable" : "disable";
}

struct Shaping {
    std::string_view speed;
    std::string_view delay;
};

Shaping shaping(ControlNetworkCondition condition) {
    switch (condition) {
    case ControlNetworkCondition::lte:
        return {"lte", "none"};
    case ControlNetworkCondition::threeG:
        return {"umts", "umts"};
    case ControlNetworkCondition::edge:
        return {"edge", "edge"};
    default:
        return {"full", "none"};
    }
}

} // namespace androidnetwork_detail

boost::asio::awaitable<void> AndroidNetwork::set(ControlNetworkCondition condition) {
    namespace detail = androidnetwork_detail;
    if (condition == ControlNetworkCondition::packetLoss) {
        throw ControlError::unsupported(std::string(packetLossText));
    }
    bool slowed = condition == ControlNetworkCondition::threeG || condition == ControlNetworkCondition::edge;
    if (slowed && !isEmulator_) {
        throw ControlError::unsupported(std::string(phoneSpeedText));
    }
    co_await setAirplane(condition == ControlNetworkCondition::offline);
    if (condition == ControlNetworkCondition::offline) {
        co_return;
    }
    if (isEmulator_) {
        {
            std::lock_guard lock(mutex_);
            shaped_ = true;
        }
        detail::Shaping shaping = detail::shaping(condition);
        co_await shell_.adb(androiddevicetext::words("emu", "network", "speed", std::string(shaping.speed)),
                            detail::consoleLimit);
        co_await shell_.adb(androiddevicetext::words("emu", "network", "delay", std::string(shaping.delay)),
                            detail::consoleLimit);
        co_return;
    }
    if (condition == ControlNetworkCondition::wifi || condition == ControlNetworkCondition::lte) {
        bool wifi = condition == ControlNetworkCondition::wifi;
        Radios wanted{.wifi = wifi, .data = !wifi};
        co_await setRadios(wanted);
    } else {
        std::optional<Radios> recorded;
        {
            std::lock_guard lock(mutex_);
            recorded = radios_;
        }
        if (recorded) {
            co_await apply(*recorded, detail::changeLimit);
            std::lock_guard lock(mutex_);
            radios_.reset();
        }
    }
}

boost::asio::awaitable<void> AndroidNetwork::setAirplane(bool on) {
    namespace detail = androidnetwork_detail;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        recorded = airplane_.has_value();
    }
    if (!recorded) {
        if (!on) {
            co_return; // never touched
        }
        std::string output = co_await shell_.run("settings get global airplane_mode_on", detail::changeLimit);
        bool wasOn = text::trim(output) == "1";
        std::lock_guard lock(mutex_);
        if (!airplane_) {
            airplane_ = wasOn;
        }
    }
    co_await shell_.run("cmd connectivity airplane-mode " + std::string(detail::word(on)),
                        detail::changeLimit);
}

boost::asio::awaitable<void> AndroidNetwork::setRadios(Radios wanted) {
    namespace detail = androidnetwork_detail;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        recorded = radios_.has_value();
    }
    if (!recorded) {
        std::string wifi = co_await shell_.run("settings get global wifi_on", detail::changeLimit);
        std::string data = co_await shell_.run("settings get global mobile_data", detail::changeLimit);
        Radios earlier{.wifi = text::trim(wifi) != "0", .data = text::trim(data) != "0"};
        std::lock_guard lock(mutex_);
        if (!radios_) {
            radios_ = earlier;
        }
    }
    co_await apply(wanted, detail::changeLimit);
}

boost::asio::awaitable<void> AndroidNetwork::apply(Radios radios, Clock::Duration limit) {
    namespace detail = androidnetwork_detail;
    co_await shell_.run("svc wifi " + std::string(detail::word(radios.wifi)) + "; svc data " +
                            std::string(detail::word(radios.data)),
                        limit);
}

boost::asio::awaitable<bool> AndroidNetwork::shape(std::string_view speed, std::string_view delay) {
    namespace detail = androidnetwork_detail;
    // The delay is put back even when the speed was not.
    bool speedBack = co_await androiddevicetext::succeeded(
        shell_.adb(androiddevicetext::words("emu", "network", "speed", speed), detail::consoleLimit));
    bool delayBack = co_await androiddevicetext::succeeded(
        shell_.adb(androiddevicetext::words("emu", "network", "delay", delay), detail::consoleLimit));
    co_return speedBack&& delayBack;
}

boost::asio::awaitable<std::optional<std::string>> AndroidNetwork::restore() {
    namespace detail = androidnetwork_detail;
    std::optional<std::string> message;
    auto fail = [&message](std::string_view text) {
        if (!message) {
            message = std::string(text);
        }
    };
    std::optional<bool> airplane;
    std::optional<Radios> radios;
    bool shaped = false;
    {
        std::lock_guard lock(mutex_);
        airplane = airplane_;
        radios = radios_;
        shaped = shaped_;
    }
    if (airplane) {
        bool back = co_await androiddevicetext::succeeded(shell_.run(
            "cmd connectivity airplane-mode " + std::string(detail::word(*airplane)), detail::restoreLimit));
        if (back) {
            std::lock_guard lock(mutex_);
            airplane_.reset();
        } else {
            fail(airplaneText);
        }
    }
    if (radios) {
        bool back = co_await androiddevicetext::succeeded(apply(*radios, detail::changeLimit));
        if (back) {
            std::lock_guard lock(mutex_);
            radios_.reset();
        } else {
            fail(radiosText);
        }
    }
    if (shaped) {
        if (co_await shape("full", "none")) {
            std::lock_guard lock(mutex_);
            shaped_ = false;
        } else {
            fail(shapedText);
        }
    }
    co_return message;
}

std::vector<std::string> AndroidStatusBar::demoCommands(const ControlStatusBar& bar) {
    std::vector<std::string> commands;
    if (bar.time) {
        // Every number of any script counts, so "21h05" reads as 2105 while "9:41", "09:41:00" and
        // another script's digits are refused; other characters, a narrow space before "PM" too, are
        // skipped.
        std::u32string numbers = text::numberScalars(*bar.time);
        bool ascii =
            std::all_of(numbers.begin(), numbers.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
        if (!ascii || numbers.size() != 4) {
            throw ControlError::failed(std::string(timeText));
        }
        std::string digits(numbers.begin(), numbers.end());
        commands.push_back("-e command clock -e hhmm " + digits);
    }
    if (bar.batteryPercent || bar.charging) {
        std::string command = "-e command battery ";
        if (bar.batteryPercent) {
            command +=
                "-e level " + std::to_string(std::clamp<std::int64_t>(*bar.batteryPercent, 0, 100)) + " ";
        }
        command += std::string("-e plugged ") + (bar.charging.value_or(false) ? "true" : "false");
        commands.push_back(std::move(command));
    }
    if (bar.wifiBars) {
        commands.push_back("-e command network -e wifi show -e level " +
                           std::to_string(std::clamp<std::int64_t>(*bar.wifiBars, 0, 4)));
    }
    if (bar.cellBars) {
        commands.push_back("-e command network -e mobile show -e level " +
                           std::to_string(std::clamp<std::int64_t>(*bar.cellBars, 0, 4)) +
                           " -e datatype none");
    }
    if (bar.hideNotifications) {
        commands.push_back(std::string("-e command notifications -e visible ") +
                           (*bar.hideNotifications ? "false" : "true"));
    }
    return commands;
}

boost::asio::awaitable<void> AndroidStatusBar::leaveDemo() {
    co_await shell_.run(std::string(androidnetwork_detail::demoExit), androidnetwork_detail::changeLimit);
}

boost::asio::awaitable<void> AndroidStatusBar::set(std::optional<ControlStatusBar> bar) {
    namespace detail = androidnetwork_detail;
    if (!bar) {
        bool active = false;
        {
            std::lock_guard lock(mutex_);
            active = active_;
        }
        if (active) {
            co_await leaveDemo();
        }
        std::lock_guard lock(mutex_);
        active_ = false;
        co_return;
    }
    std::vector<std::string> commands = demoCommands(*bar);
    co_await ledger_.put("global", "sysui_demo_allowed", "1", shell_);
    {
        std::lock_guard lock(mutex_);
        active_ = true;
    }
    commands.insert(commands.begin(), "-e command enter");
    std::string line;
    for (const std::string& command : commands) {
        if (!line.empty()) {
            line += "; ";
        }
        line += std::string(detail::demoPrefix) + command + " >/dev/null";
    }
    co_await shell_.run(line, detail::changeLimit);
}

boost::asio::awaitable<std::optional<std::string>> AndroidStatusBar::restore() {
    bool active = false;
    {
        std::lock_guard lock(mutex_);
        active = active_;
    }
    if (active) {
        bool left = co_await androiddevicetext::succeeded(leaveDemo());
        if (!left) {
            co_return std::string(exitText);
        }
    }
    {
        std::lock_guard lock(mutex_);
        active_ = false;
    }
    if (!co_await ledger_.restore(shell_)) {
        co_return std::string(settingText);
    }
    co_return std::nullopt;
}

} // namespace obrisk
