#include "Devices/Android/Controller/AndroidUtilityCalls.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidAppCalls.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Stream/ControllerWork.h"

#include <array>

namespace obrisk {

namespace androidutilitycalls_detail {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> settingsPages{{
    {"general", "SETTINGS"},
    {"wifi", "WIFI_SETTINGS"},
    {"bluetooth", "BLUETOOTH_SETTINGS"},
    {"privacy", "PRIVACY_SETTINGS"},
    {"accessibility", "ACCESSIBILITY_SETTINGS"},
    {"notifications", "NOTIFICATION_SETTINGS"},
}};

std::string_view settingsAction(std::string_view page) {
    for (auto& [name, action] : settingsPages) {
        if (name == page) {
            return action;
        }
    }
    return "SETTINGS";
}

const std::string* stringArgument(const JSONObject& arguments, std::string_view key) {
    auto found = arguments.find(std::string(key));
    return found == arguments.end() ? nullptr : found->second.asString();
}

JSONValue completed() {
    return JSONValue(JSONObject{{"completed", true}});
}

} // namespace androidutilitycalls_detail

const std::set<std::string, std::less<>>& AndroidUtilityCalls::supportedUtilities() {
    static const std::set<std::string, std::less<>> names{"device_request_person", "device_build_run",
                                                          "device_reconnect",      "device_location_clear",
                                                          "device_open_settings",  "device_system_gesture"};
    return names;
}

boost::asio::awaitable<JSONValue> AndroidUtilityCalls::utility(std::string name, JSONObject arguments,
                                                               std::stop_token stop) {
    namespace detail = androidutilitycalls_detail;
    if (name == "device_request_person") {
        if (!hooks.requestPerson) {
            throw ControlError::unavailable("The person can't be asked right now.");
        }
        co_return co_await hooks.requestPerson(std::move(arguments), std::move(stop));
    }
    if (name == "device_build_run") {
        co_return co_await hooks.buildRun(std::move(arguments), std::move(stop));
    }
    if (name == "device_reconnect") {
        Restart restart = hooks.restartMirror ? hooks.restartMirror->get() : Restart{};
        if (!restart) {
            throw ControlError::unavailable("The stream isn't live.");
        }
        if (auto failure = co_await restart()) {
            throw ControlError::failed("Reconnect failed: " + *failure);
        }
        co_return JSONValue(JSONObject{{"completed", true}, {"reconnected", true}});
    }
    if (name == "device_location_clear") {
        co_await work.track([&]() -> boost::asio::awaitable<void> {
            std::optional<std::string> failure;
            if (hooks.restoreLocation) {
                failure = co_await hooks.restoreLocation();
            }
            if (failure) {
                throw ControlError::failed(*failure);
            }
        });
        co_return detail::completed();
    }
    if (name == "device_open_settings") {
        const std::string* page = detail::stringArgument(arguments, "page");
        std::string_view action = detail::settingsAction(page ? std::string_view(*page) : "general");
        const std::string* app = detail::stringArgument(arguments, "app");
        if (app) {
            AndroidShell::checkPackage(*app);
        }
        std::string command =
            app ? "am start -a android.settings.APPLICATION_DETAILS_SETTINGS -d package:" + *app
                : "am start -a android.settings." + std::string(action);
        co_await work.track([&]() -> boost::asio::awaitable<void> {
            std::string output = co_await shell.run(command, shellLimit, stop);
            AndroidAppCalls::checkStart(output, "settings");
        });
        co_return detail::completed();
    }
    if (name == "device_system_gesture") {
        const std::string* gesture = detail::stringArgument(arguments, "gesture");
        std::string_view chosen = gesture ? std::string_view(*gesture) : std::string_view();
        if (chosen == "go_home" || chosen == "app_switcher") {
            co_await hooks.press(chosen == "go_home" ? ControlKey::home : ControlKey::recents, stop);
        } else if (chosen == "notification_center" || chosen == "control_center") {
            std::string command = chosen == "notification_center" ? "cmd statusbar expand-notifications"
                                                                  : "cmd statusbar expand-settings";
            co_await work.track(
                [&]() -> boost::asio::awaitable<void> { co_await shell.run(command, shellLimit, stop); });
        } else {
            throw ControlError::unsupported("Android has no Spotlight system gesture.");
        }
        co_return detail::completed();
    }
    throw ControlError::unsupported("Android does not implement " + name + ".");
}

boost::asio::awaitable<void> AndroidUtilityCalls::pressNamed(std::string name,
                                                             std::vector<ControlModifier> modifiers,
                                                             std::stop_token stop) {
    if (!modifiers.empty()) {
        throw ControlError::unsupported("Android modified key presses are not implemented.");
    }
    if (name == "mute") {
        co_await work.track([&]() -> boost::asio::awaitable<void> {
            co_await shell.run("input keyevent 164", shellLimit, stop);
        });
        co_return;
    }
    if (auto key = choiceFromRaw<ControlKey>(name)) {
        co_await hooks.press(*key, std::move(stop));
        co_return;
    }
    throw ControlError::unsupported("Android does not have a Siri key.");
}

} // namespace obrisk
