#include "DeviceControl/Session/ControlChange.h"

#include "DeviceControl/Screen/ScreenText.h"
#include "DeviceControl/Session/DeviceController.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

namespace obrisk {

namespace {

constexpr std::array<std::string_view, 12> changeTools{
    "device_install",  "device_uninstall",     "device_launch",      "device_terminate",
    "device_open_url", "device_clipboard_set", "device_orientation", "device_appearance",
    "device_location", "device_permission",    "device_push_file",   "device_pull_file"};

ControlChange made(ControlChange::Operation operation, JSONObject reply) {
    return {std::move(operation), std::move(reply)};
}

} // namespace

bool isAbsoluteURL(std::string_view text) {
    // Any URL with a scheme, a fragment included (a page anchor, a deep link's route).
    auto parsed = boost::urls::parse_uri(text);
    return parsed.has_value() && parsed->has_scheme();
}

bool ControlChange::isChange(std::string_view name) {
    return std::find(changeTools.begin(), changeTools.end(), name) != changeTools.end();
}

ControlChange ControlChange::read(std::string_view name, const ControlArgs& args) {
    if (name == "device_install") {
        auto package = args.path("path");
        return made(Install{package}, {{"installed", package.string()}});
    }
    if (name == "device_uninstall") {
        auto app = args.string("app");
        return made(Uninstall{app}, {{"uninstalled", app}});
    }
    if (name == "device_launch") {
        auto app = args.string("app");
        auto options = args.launchOptions();
        return made(Launch{app, std::move(options)}, {{"launched", app}});
    }
    if (name == "device_terminate") {
        auto app = args.string("app");
        return made(Terminate{app}, {{"terminated", app}});
    }
    if (name == "device_open_url") {
        auto url = args.string("url");
        if (!isAbsoluteURL(url)) {
            throw ControlInvalid("url must be an absolute URL.");
        }
        return made(OpenURL{url}, {{"opened", url}});
    }
    if (name == "device_clipboard_set") {
        auto found = args.values().find("text");
        const std::string* text = found == args.values().end() ? nullptr : found->second.asString();
        if (!text) {
            throw ControlInvalid("text must be a string.");
        }
        auto count = static_cast<std::int64_t>(screentext::graphemeCount(*text));
        return made(Clipboard{*text}, {{"copied", count}});
    }
    if (name == "device_orientation") {
        auto orientation = args.choice<ControlOrientation>("orientation");
        return made(Orientation{orientation}, {{"orientation", choiceToJSON(orientation)}});
    }
    if (name == "device_appearance") {
        auto appearance = args.choice<ControlAppearance>("appearance");
        return made(Appearance{appearance}, {{"appearance", choiceToJSON(appearance)}});
    }
    if (name == "device_location") {
        double latitude = args.number("latitude", -90, 90);
        double longitude = args.number("longitude", -180, 180);
        return made(Location{latitude, longitude}, {{"latitude", latitude}, {"longitude", longitude}});
    }
    if (name == "device_permission") {
        auto permission = args.string("permission");
        auto app = args.string("app");
        auto found = args.values().find("granted");
        auto granted = found == args.values().end() ? std::nullopt : found->second.asBool();
        if (!granted) {
            throw ControlInvalid("granted must be true or false.");
        }
        return made(Permission{permission, app, *granted},
                    {{"permission", permission}, {"app", app}, {"granted", *granted}});
    }
    if (name == "device_push_file") {
        auto local = args.path("localPath");
        auto app = args.optionalString("app");
        auto devicePath = args.string("path");
        return made(Push{local, app, devicePath}, {{"pushed", devicePath}});
    }
    if (name == "device_pull_file") {
        auto local = args.path("localPath");
        auto app = args.optionalString("app");
        auto devicePath = args.string("path");
        return made(Pull{local, app, devicePath}, {{"pulled", local.string()}});
    }
    throw ControlInvalid(ControlInvalid::Kind::unknownMethod, std::string(name) + " is not a tool.");
}

boost::asio::awaitable<void> ControlChange::apply(DeviceController& controller, ControlChange change,
                                                  std::stop_token stop) {
    auto& operation = change.operation;
    if (auto* install = std::get_if<Install>(&operation)) {
        co_await controller.install(install->package, stop);
    } else if (auto* uninstall = std::get_if<Uninstall>(&operation)) {
        co_await controller.uninstall(uninstall->app, stop);
    } else if (auto* launch = std::get_if<Launch>(&operation)) {
        co_await controller.launch(launch->app, launch->options, stop);
    } else if (auto* terminate = std::get_if<Terminate>(&operation)) {
        co_await controller.terminate(terminate->app, stop);
    } else if (auto* open = std::get_if<OpenURL>(&operation)) {
        co_await controller.openURL(open->url, stop);
    } else if (auto* clipboard = std::get_if<Clipboard>(&operation)) {
        co_await controller.setClipboard(clipboard->text, stop);
    } else if (auto* orientation = std::get_if<Orientation>(&operation)) {
        co_await controller.setOrientation(orientation->orientation, stop);
    } else if (auto* appearance = std::get_if<Appearance>(&operation)) {
        co_await controller.setAppearance(appearance->appearance, stop);
    } else if (auto* location = std::get_if<Location>(&operation)) {
        co_await controller.setLocation(location->latitude, location->longitude, stop);
    } else if (auto* permission = std::get_if<Permission>(&operation)) {
        co_await controller.setPermission(permission->permission, permission->app, permission->granted, stop);
    } else if (auto* push = std::get_if<Push>(&operation)) {
        co_await controller.pushFile(push->local, push->app, push->devicePath, stop);
    } else if (auto* pull = std::get_if<Pull>(&operation)) {
        co_await controller.pullFile(pull->app, pull->devicePath, pull->local, stop);
    }
}

std::optional<ControlAppearance> ControlChange::appliedAppearance() const {
    if (auto* appearance = std::get_if<Appearance>(&operation)) {
        return appearance->appearance;
    }
    return std::nullopt;
}

} // namespace obrisk
