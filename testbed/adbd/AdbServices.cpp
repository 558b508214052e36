// System services of the testbed Android device beyond the basic shell, answering as a phone's do
// for the lines the host's device conditions run: airplane mode and the radios (their settings are
// what changes), app ops, the test location providers (refused unless the shell may mock
// locations), the time zone, the status bar's panels, the display density override, night mode
// read back, and package user ids.

#include "AdbDeviceImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <sstream>

namespace obrisk::testbed {

namespace adbservices_detail {

using Words = std::vector<std::string>;

std::string word(const Words& args, std::size_t at) {
    return at < args.size() ? args[at] : std::string();
}

// "android:mock_location" as app ops prints it: MOCK_LOCATION.
std::string opName(std::string op) {
    if (op.starts_with("android:")) {
        op = op.substr(8);
    }
    std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return std::toupper(c); });
    return op;
}

bool isNumber(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// A zone name the host's zone database knows, without leaving it.
bool knownZone(const std::string& zone) {
    if (zone.empty() || zone.find("..") != std::string::npos || zone.starts_with("/")) {
        return false;
    }
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path("/usr/share/zoneinfo") / zone, error);
}

// Where the shell's own `log` lines come from: a process of the shell's user.
constexpr int shellLogPID = 3000;

// The user name logcat prints for a user id: "system", "shell", or "u0_a<n>" for an app.
std::string uidName(int uid) {
    if (uid == 1000) {
        return "system";
    }
    if (uid == 2000) {
        return "shell";
    }
    return uid >= 10'000 ? "u0_a" + std::to_string(uid - 10'000) : std::to_string(uid);
}

} // namespace adbservices_detail

std::map<std::string, int> AdbDevice::State::packageUIDs() {
    auto apps = onPhone([](Phone& shown) { return shown.apps(); });
    // The framework and the settings app run as the system; every other app has a user of its own.
    std::map<std::string, int> uids{{"android", 1000}};
    int next = 10'100;
    for (const auto& app : apps) {
        std::string package = packageOf(app.bundleID);
        uids[package] = package == "com.android.settings" ? 1000 : next++;
    }
    return uids;
}

std::string AdbDevice::State::epochLogText(const AdbLogLine& line, const std::map<std::string, int>& uids) {
    namespace detail = adbservices_detail;
    int uid = 1000;
    if (line.pid == detail::shellLogPID) {
        uid = 2000;
    } else {
        std::lock_guard lock(mutex);
        for (const auto& [package, pid] : pids) {
            if (pid == line.pid) {
                auto found = uids.find(package);
                uid = found == uids.end() ? 1000 : found->second;
            }
        }
    }
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(line.at.time_since_epoch()).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(millis / 1000),
                  static_cast<long long>(millis % 1000));
    std::ostringstream text;
    text << seconds << " " << std::setw(5) << detail::uidName(uid) << " " << std::setw(5) << line.pid << " "
         << std::setw(5) << line.pid << " " << line.priority << " " << line.tag << ": " << line.message
         << "\n";
    return text.str();
}

std::optional<int> AdbDevice::State::serviceCommand(const std::vector<std::string>& args, AdbShellIO& io) {
    namespace detail = adbservices_detail;
    auto arg = [&](std::size_t at) { return detail::word(args, at); };
    const std::string& name = args[0];
    auto setting = [this](const std::string& space, const std::string& key) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        auto& values = settings[space];
        auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    auto put = [this](const std::string& space, const std::string& key, std::string value) {
        std::lock_guard lock(mutex);
        settings[space][key] = std::move(value);
    };
    auto exception = [&](const std::string& verb, const std::string& what) {
        io.err("Exception occurred while executing '" + verb + "':\n" + what + "\n");
        return 255;
    };

    if (name == "cmd" && arg(1) == "connectivity" && arg(2) == "airplane-mode") {
        if (arg(3).empty()) {
            io.out(setting("global", "airplane_mode_on").value_or("0") == "1" ? "enabled\n" : "disabled\n");
            return 0;
        }
        if (arg(3) != "enable" && arg(3) != "disable") {
            io.err("Invalid argument: " + arg(3) + "\n");
            return 255;
        }
        put("global", "airplane_mode_on", arg(3) == "enable" ? "1" : "0");
        return 0;
    }
    if (name == "svc") {
        const std::string radio = arg(1), verb = arg(2);
        if ((radio == "wifi" || radio == "data") && (verb == "enable" || verb == "disable")) {
            put("global", radio == "wifi" ? "wifi_on" : "mobile_data", verb == "enable" ? "1" : "0");
            return 0;
        }
        io.out("Available commands:\n    help\n    power\n    data\n    wifi\n    usb\n    nfc\n    "
               "bluetooth\n");
        return 0;
    }
    if (name == "appops") {
        const std::string verb = arg(1), package = arg(2);
        if (verb == "set" && args.size() >= 5) {
            const std::string mode = arg(4);
            if (mode != "allow" && mode != "ignore" && mode != "deny" && mode != "default" &&
                mode != "foreground") {
                io.err("Error: Mode " + mode + " is not valid\n");
                return 255;
            }
            std::lock_guard lock(mutex);
            if (mode == "default") {
                appOps.erase(package + " " + detail::opName(arg(3)));
            } else {
                appOps[package + " " + detail::opName(arg(3))] = mode;
            }
            return 0;
        }
        if (verb == "get" && args.size() >= 3) {
            std::lock_guard lock(mutex);
            bool any = false;
            for (const auto& [key, mode] : appOps) {
                std::string op = key.substr(key.find(' ') + 1);
                if (key.starts_with(package + " ") && (args.size() < 4 || op == detail::opName(arg(3)))) {
                    io.out(op + ": " + mode + "\n");
                    any = true;
                }
            }
            if (!any) {
                io.out("No operations.\n");
            }
            return 0;
        }
        io.err("Error: Unknown command: " + verb + "\n");
        return 255;
    }
    if (name == "cmd" && arg(1) == "location" && arg(2) == "providers") {
        const std::string verb = arg(3), provider = arg(4);
        std::lock_guard lock(mutex);
        auto mocking = appOps.find("com.android.shell MOCK_LOCATION");
        if (mocking == appOps.end() || mocking->second != "allow") {
            return exception("providers", "java.lang.SecurityException: com.android.shell from uid 2000 not "
                                          "allowed to perform MOCK_LOCATION");
        }
        if (verb == "add-test-provider" && !provider.empty()) {
            testProviders[provider];
            return 0;
        }
        auto found = testProviders.find(provider);
        if (found == testProviders.end()) {
            return exception("providers",
                             "java.lang.IllegalArgumentException: provider doesn't exist: " + provider);
        }
        if (verb == "remove-test-provider") {
            testProviders.erase(found);
            return 0;
        }
        if (verb == "set-test-provider-enabled" && (arg(5) == "true" || arg(5) == "false")) {
            found->second.enabled = arg(5) == "true";
            return 0;
        }
        if (verb == "set-test-provider-location" && arg(5) == "--location") {
            std::string position = arg(6);
            std::size_t comma = position.find(',');
            if (comma == std::string::npos || !detail::isNumber(position.substr(0, comma)) ||
                !detail::isNumber(position.substr(comma + 1))) {
                return exception("providers",
                                 "java.lang.IllegalArgumentException: malformed location: " + position);
            }
            found->second.location = position;
            return 0;
        }
        return exception("providers", "java.lang.IllegalArgumentException: unknown command: " + verb);
    }
    if (name == "dumpsys" && arg(1) == "location") {
        std::lock_guard lock(mutex);
        io.out("Location Manager State:\n  Test Providers:\n");
        for (const auto& [provider, state] : testProviders) {
            io.out("    " + provider + ": enabled=" + (state.enabled ? "true" : "false") +
                   " location=" + state.location.value_or("none") + "\n");
        }
        return 0;
    }
    if (name == "cmd" && arg(1) == "alarm" && arg(2) == "set-timezone") {
        if (!detail::knownZone(arg(3))) {
            return exception("set-timezone", "java.lang.IllegalArgumentException: Timezone: " + arg(3) +
                                                 " is not an Olson ID");
        }
        std::lock_guard lock(mutex);
        properties["persist.sys.timezone"] = arg(3);
        return 0;
    }
    if (name == "cmd" && arg(1) == "statusbar") {
        const std::string verb = arg(2);
        if (verb == "expand-notifications" || verb == "expand-settings" || verb == "collapse") {
            {
                std::lock_guard lock(mutex);
                statusPanel = verb == "collapse" ? std::string() : verb;
            }
            // The shade comes down over the screen with the notifications.
            bool shown = verb != "collapse";
            onPhone([shown](Phone& phone) { phone.showNotificationCenter(shown); });
            return 0;
        }
        io.err("Unknown command: " + verb + "\n");
        return 255;
    }
    if (name == "am" && arg(1) == "broadcast" && arg(2) == "-a" && arg(3) == "com.android.systemui.demo") {
        // The status bar's demo mode listens only while the demo switch is on; "-e key value" pairs.
        io.out("Broadcasting: Intent { act=com.android.systemui.demo flg=0x400000 (has extras) }\n"
               "Broadcast completed: result=0\n");
        if (setting("global", "sysui_demo_allowed").value_or("0") != "1") {
            return 0;
        }
        std::map<std::string, std::string> extras;
        for (std::size_t i = 4; i + 1 < args.size(); ++i) {
            if (args[i] == "-e") {
                extras[args[i + 1]] = arg(i + 2);
                i += 2;
            }
        }
        std::lock_guard lock(mutex);
        const std::string mode = extras["command"];
        if (mode == "enter") {
            demoMode = std::map<std::string, std::string>{};
        } else if (mode == "exit") {
            demoMode.reset();
        } else if (demoMode) {
            extras.erase("command");
            for (auto& [key, value] : extras) {
                (*demoMode)[mode + "." + key] = value;
            }
        }
        return 0;
    }
    if (name == "dumpsys" && arg(1) == "statusbar") {
        std::lock_guard lock(mutex);
        io.out(std::string("  mDemoMode=") + (demoMode ? "true" : "false") + "\n");
        for (const auto& [key, value] : demoMode.value_or(std::map<std::string, std::string>{})) {
            io.out("    " + key + "=" + value + "\n");
        }
        return 0;
    }
    if (name == "cmd" && arg(1) == "uimode" && arg(2) == "night" && arg(3).empty()) {
        io.out(setting("secure", "ui_night_mode").value_or("1") == "2" ? "Night mode: yes\n"
                                                                       : "Night mode: no\n");
        return 0;
    }
    if (name == "wm" && arg(1) == "density") {
        std::lock_guard lock(mutex);
        if (arg(2).empty()) {
            io.out("Physical density: 480\n");
            if (densityOverride) {
                io.out("Override density: " + std::to_string(*densityOverride) + "\n");
            }
            return 0;
        }
        if (arg(2) == "reset") {
            densityOverride.reset();
            return 0;
        }
        int density = std::atoi(arg(2).c_str());
        if (density < 72 || std::to_string(density) != arg(2)) {
            io.err("Error: bad number " + arg(2) + "\n");
            return 255;
        }
        densityOverride = density;
        return 0;
    }
    if (name == "cmd" && arg(1) == "package" && arg(2) == "list" && arg(3) == "packages" &&
        std::find(args.begin(), args.end(), "-U") != args.end()) {
        for (const auto& [package, uid] : packageUIDs()) {
            io.out("package:" + package + " uid:" + std::to_string(uid) + "\n");
        }
        return 0;
    }
    if (name == "cmd" && arg(1) == "package" && arg(2) == "resolve-activity") {
        // The launcher activity of a package the phone has; the last word names it.
        const std::string package = args.back();
        auto apps = onPhone([](Phone& shown) { return shown.apps(); });
        bool known = std::any_of(apps.begin(), apps.end(),
                                 [&](const PhoneAppInfo& app) { return packageOf(app.bundleID) == package; });
        if (!known) {
            io.out("No activity found\n");
            return 0;
        }
        io.out("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n" + package +
               "/.MainActivity\n");
        return 0;
    }
    if (name == "am" && arg(1) == "start" && std::find(args.begin(), args.end(), "-W") != args.end()) {
        // A start that waits for the first frame: the plain start, then the launch's report.
        std::vector<std::string> plain;
        std::string component;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] != "-W") {
                plain.push_back(args[i]);
            }
            if (args[i] == "-n" && i + 1 < args.size()) {
                component = args[i + 1];
            }
        }
        int status = command(plain, std::string(), io);
        if (status == 0) {
            io.out("Status: ok\nLaunchState: COLD\nActivity: " + component +
                   "\nTotalTime: 120\nWaitTime: 125\nComplete\n");
        }
        return status;
    }
    if (name == "log") {
        // log [-p <priority>] [-t <tag>] <message...>: one line from the shell's user.
        char priority = 'I';
        std::string tag = "log", message;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if ((args[i] == "-p" || args[i] == "-t") && i + 1 < args.size()) {
                if (args[i] == "-p") {
                    priority = static_cast<char>(std::toupper(static_cast<unsigned char>(args[i + 1][0])));
                } else {
                    tag = args[i + 1];
                }
                ++i;
            } else {
                message += (message.empty() ? "" : " ") + args[i];
            }
        }
        addLog(detail::shellLogPID, priority, tag, message);
        return 0;
    }
    return std::nullopt;
}

} // namespace obrisk::testbed
