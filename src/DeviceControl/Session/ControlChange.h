#pragma once

// The twelve state-change tools ("device_install" ... "device_pull_file"): each reads its
// arguments, has the controller make exactly one change, and answers with what it changed. Reading
// needs no device, so a bad argument never reaches one; applying is the one controller call.
//
//   ControlChange change = ControlChange::read(name, args);   // throws ControlInvalid
//   co_await ControlChange::apply(controller, change, stop);   // the controller's failure unchanged
//   reply = change.reply;
//
// A name that is none of the twelve is no tool at all: read refuses it as an unknown method.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace obrisk {

class DeviceController;

struct ControlChange {
    struct Install {
        std::filesystem::path package;
    };
    struct Uninstall {
        std::string app;
    };
    struct Launch {
        std::string app;
        ControlLaunchOptions options;
    };
    struct Terminate {
        std::string app;
    };
    struct OpenURL {
        std::string url;
    };
    struct Clipboard {
        std::string text;
    };
    struct Orientation {
        ControlOrientation orientation;
    };
    struct Appearance {
        ControlAppearance appearance;
    };
    struct Location {
        double latitude;
        double longitude;
    };
    struct Permission {
        std::string permission;
        std::string app;
        bool granted;
    };
    struct Push {
        std::filesystem::path local;
        std::optional<std::string> app;
        std::string devicePath;
    };
    struct Pull {
        std::filesystem::path local;
        std::optional<std::string> app;
        std::string devicePath;
    };

    using Operation = std::variant<Install, Uninstall, Launch, Terminate, OpenURL, Clipboard, Orientation,
                                   Appearance, Location, Permission, Push, Pull>;

    Operation operation;
    JSONObject reply;

    // Whether the name is one of the twelve tools.
    static bool isChange(std::string_view name);
    // Reads the tool's arguments in their fixed order and builds the reply. Throws ControlInvalid:
    // invalidParams for the first bad argument, unknownMethod "<name> is not a tool." for any
    // other name.
    static ControlChange read(std::string_view name, const ControlArgs& args);
    // Calls the controller's one operation for the change, with the calling agent's stop.
    static boost::asio::awaitable<void> apply(DeviceController& controller, ControlChange change,
                                              std::stop_token stop = {});

    // The appearance applied, for the session's record of applied settings.
    std::optional<ControlAppearance> appliedAppearance() const;
};

// Whether the text parses as a URL with a scheme (a fragment is allowed) and nothing a URL may
// not hold.
bool isAbsoluteURL(std::string_view text);

} // namespace obrisk
