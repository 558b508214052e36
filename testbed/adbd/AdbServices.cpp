// System services of the testbed Android device beyond the basic shell, answering as a phone's do
// for the lines the host's device conditions run: airplane mode and the radios (their settings are
// what changes), app ops, the test location providers (refused unless the shell may mock
// locations), the time zone, the status bar's panels, the display density override, night mode
// read back, and package user ids.

#include "AdbServices.h"

#include "AdbCommandTable.h"
#include "AdbNames.h"
#include "AdbPackages.h"
#include "AdbPhoneThread.h"
#include "AdbSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace obrisk::testbed {

namespace adbservices_detail {

using Words = std::vector<std::string>;

std::string word(const Words& args, std::size_t at) {
    return at < args.size() ? args[at] : std::string();
}

// "android:mock_location" as app ops prints it: MOCK_LOCATION.
std::string opName(std::string op) {
    // The prefix is eight characters long, so substr(8) leaves "mock_location", which the next
    // step raises to MOCK_LOCATION. A name given without the prefix, or already in capitals, ends
    // as the same text, so appOps finds one entry whichever spelling set it.
    if (op.starts_with("android:")) {
        op = op.substr(8);
    }
    std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return std::toupper(c); });
    return op;
}

// strtod has to use up the whole text: "48.85" leaves end on the terminator and passes, "48.85x"
// stops at the x and fails. Empty text is refused first, because there strtod would also stop on
// the terminator and look like a full match.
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
    // Joining an absolute path would replace the zoneinfo folder, and ".." would climb out of it,
    // so both are refused before the disk is asked.
    if (zone.empty() || zone.find("..") != std::string::npos || zone.starts_with("/")) {
        return false;
    }
    std::error_code error;
    // "Europe/Paris" is a regular file and passes; "Europe" is a folder and does not. The overload
    // with an error code turns a failed lookup into false instead of an exception.
    return std::filesystem::is_regular_file(std::filesystem::path("/usr/share/zoneinfo") / zone, error);
}

} // namespace adbservices_detail

// The handlers are bound to this object, so it must live as long as the table may call them. A
// handler returns nullopt for a form it does not take. "uimode" and "wm" are also registered by
// adbAddSettingsCommands, which is why nightMode takes nothing but the bare query and density
// nothing but "density".
void AdbSystemServices::addTo(AdbCommandTable& commands) {
    commands.addService("connectivity", adbAsk(this, &AdbSystemServices::airplaneMode));
    commands.add("svc", adbAsk(this, &AdbSystemServices::radios));
    commands.add("appops", adbAsk(this, &AdbSystemServices::appOps));
    commands.addService("location", adbAsk(this, &AdbSystemServices::testLocations));
    commands.add("dumpsys", adbAsk(this, &AdbSystemServices::dump));
    commands.addService("alarm", adbAsk(this, &AdbSystemServices::timeZone));
    commands.addService("statusbar", adbAsk(this, &AdbSystemServices::statusBar));
    commands.add("am", adbAsk(this, &AdbSystemServices::activities));
    commands.addService("uimode", adbAsk(this, &AdbSystemServices::nightMode));
    commands.add("wm", adbAsk(this, &AdbSystemServices::density));
    commands.addService("package", adbAsk(this, &AdbSystemServices::packageQueries));
}

// The words are counted from the command itself: in "cmd connectivity airplane-mode enable" the
// verb is word 2 and the new state word 3. The setting airplane_mode_on is the sole record of the
// state, so a "settings put" of it shows here too, and a missing value reads as disabled.
std::optional<int> AdbSystemServices::airplaneMode(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(2) != "airplane-mode") {
        return std::nullopt;
    }
    if (arg(3).empty()) {
        io.out(settings_.setting("global", "airplane_mode_on").value_or("0") == "1" ? "enabled\n"
                                                                                    : "disabled\n");
        return 0;
    }
    // The word is checked before the put, so a wrong one leaves the setting as it was.
    if (arg(3) != "enable" && arg(3) != "disable") {
        io.err("Invalid argument: " + arg(3) + "\n");
        return 255;
    }
    settings_.put("global", "airplane_mode_on", arg(3) == "enable" ? "1" : "0");
    return 0;
}

// "svc wifi enable" puts wifi_on to 1 and "svc data disable" puts mobile_data to 0. Any other form
// gets the help text with status 0; this handler never returns nullopt.
std::optional<int> AdbSystemServices::radios(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    const std::string radio = arg(1), verb = arg(2);
    if ((radio == "wifi" || radio == "data") && (verb == "enable" || verb == "disable")) {
        settings_.put("global", radio == "wifi" ? "wifi_on" : "mobile_data", verb == "enable" ? "1" : "0");
        return 0;
    }
    io.out("Available commands:\n    help\n    power\n    data\n    wifi\n    usb\n    nfc\n    "
           "bluetooth\n");
    return 0;
}

std::optional<int> AdbSystemServices::appOps(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    const std::string verb = arg(1), package = arg(2);
    // Five words make a full set: appops, set, package, op and mode. A shorter one falls through
    // to the unknown command error at the end.
    if (verb == "set" && args.size() >= 5) {
        const std::string mode = arg(4);
        if (mode != "allow" && mode != "ignore" && mode != "deny" && mode != "default" &&
            mode != "foreground") {
            io.err("Error: Mode " + mode + " is not valid\n");
            return 255;
        }
        std::lock_guard lock(mutex_);
        // The map holds just the modes that differ from default, so going back to default removes
        // the entry and "get" stops listing it.
        if (mode == "default") {
            appOps_.erase(package + " " + adbservices_detail::opName(arg(3)));
        } else {
            appOps_[package + " " + adbservices_detail::opName(arg(3))] = mode;
        }
        return 0;
    }
    if (verb == "get" && args.size() >= 3) {
        std::lock_guard lock(mutex_);
        bool any = false;
        for (const auto& [key, mode] : appOps_) {
            // The key is "<package> <OP>", so what follows the first space is the op.
            std::string op = key.substr(key.find(' ') + 1);
            // The space after the package keeps "com.app" from matching the entries of
            // "com.apple". Without a fourth word every op of the package is printed, for instance
            // "MOCK_LOCATION: allow".
            if (key.starts_with(package + " ") &&
                (args.size() < 4 || op == adbservices_detail::opName(arg(3)))) {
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

// The lock is held for the whole call, since the permission is read from appOps_ and the providers
// are changed under the same mutex.
std::optional<int> AdbSystemServices::testLocations(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(2) != "providers") {
        return std::nullopt;
    }
    const std::string verb = arg(3), provider = arg(4);
    std::lock_guard lock(mutex_);
    // This text must equal the key that appOps builds: "appops set com.android.shell
    // android:mock_location allow" stores exactly this one. The permission is looked up on each
    // call, so taking it away blocks even removal, while providers already added stay in the map
    // and in the dump.
    auto mocking = appOps_.find("com.android.shell MOCK_LOCATION");
    if (mocking == appOps_.end() || mocking->second != "allow") {
        return adbServiceException(io, "providers",
                                   "java.lang.SecurityException: com.android.shell from uid 2000 not "
                                   "allowed to perform MOCK_LOCATION");
    }
    if (verb == "add-test-provider" && !provider.empty()) {
        // Indexing creates the provider disabled and without a location. Adding a name that exists
        // keeps its present state.
        testProviders_[provider];
        return 0;
    }
    // From here on the provider must exist, so an unknown verb for an unknown provider is answered
    // with the missing provider, not with the verb.
    auto found = testProviders_.find(provider);
    if (found == testProviders_.end()) {
        return adbServiceException(io, "providers",
                                   "java.lang.IllegalArgumentException: provider doesn't exist: " + provider);
    }
    if (verb == "remove-test-provider") {
        testProviders_.erase(found);
        return 0;
    }
    if (verb == "set-test-provider-enabled" && (arg(5) == "true" || arg(5) == "false")) {
        found->second.enabled = arg(5) == "true";
        return 0;
    }
    if (verb == "set-test-provider-location" && arg(5) == "--location") {
        std::string position = arg(6);
        // "48.85,2.35" splits at the first comma into 48.85 and 2.35. With "1,2,3" the second half
        // is "2,3", which isNumber refuses.
        std::size_t comma = position.find(',');
        if (comma == std::string::npos || !adbservices_detail::isNumber(position.substr(0, comma)) ||
            !adbservices_detail::isNumber(position.substr(comma + 1))) {
            return adbServiceException(io, "providers",
                                       "java.lang.IllegalArgumentException: malformed location: " + position);
        }
        // The position is kept as the text given, and the dump prints it back unchanged. Setting
        // it does not enable the provider.
        found->second.location = position;
        return 0;
    }
    // A known verb with an unfit argument ends here too, such as set-test-provider-enabled with a
    // word other than true or false.
    return adbServiceException(io, "providers",
                               "java.lang.IllegalArgumentException: unknown command: " + verb);
}

// Prints the state that testLocations and activities leave behind, under the same lock they change
// it with. Other dumpsys names are passed on.
std::optional<int> AdbSystemServices::dump(const AdbArgs& args, AdbShellIO& io) {
    if (adbArg(args, 1) == "location") {
        std::lock_guard lock(mutex_);
        io.out("Location Manager State:\n  Test Providers:\n");
        for (const auto& [provider, state] : testProviders_) {
            io.out("    " + provider + ": enabled=" + (state.enabled ? "true" : "false") +
                   " location=" + state.location.value_or("none") + "\n");
        }
        return 0;
    }
    if (adbArg(args, 1) == "statusbar") {
        std::lock_guard lock(mutex_);
        // The optional itself is the switch: demo mode just entered holds an empty map and prints
        // true with no rows below it.
        io.out(std::string("  mDemoMode=") + (demoMode_ ? "true" : "false") + "\n");
        for (const auto& [key, value] : demoMode_.value_or(std::map<std::string, std::string>{})) {
            io.out("    " + key + "=" + value + "\n");
        }
        return 0;
    }
    return std::nullopt;
}

std::optional<int> AdbSystemServices::timeZone(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(2) != "set-timezone") {
        return std::nullopt;
    }
    // Checked before the property is written, so a refused zone leaves the former one in place. An
    // accepted one can be read back with getprop.
    if (!adbservices_detail::knownZone(arg(3))) {
        return adbServiceException(io, "set-timezone",
                                   "java.lang.IllegalArgumentException: Timezone: " + arg(3) +
                                       " is not an Olson ID");
    }
    settings_.setProperty("persist.sys.timezone", arg(3));
    return 0;
}

std::optional<int> AdbSystemServices::statusBar(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    const std::string verb = arg(2);
    if (verb == "expand-notifications" || verb == "expand-settings" || verb == "collapse") {
        {
            // The inner block ends the lock before the phone is called, so mutex_ is not held
            // while that work runs.
            std::lock_guard lock(mutex_);
            statusPanel_ = verb == "collapse" ? std::string() : verb;
        }
        // The shade comes down over the screen with the notifications.
        bool shown = verb != "collapse";
        // Both expand verbs show the same notification center; collapse hides it.
        phone_.onPhone([shown](Phone& phone) { phone.showNotificationCenter(shown); });
        return 0;
    }
    io.err("Unknown command: " + verb + "\n");
    return 255;
}

std::optional<int> AdbSystemServices::activities(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(1) == "broadcast" && arg(2) == "-a" && arg(3) == "com.android.systemui.demo") {
        // The status bar's demo mode listens only while the demo switch is on; "-e key value" pairs.
        io.out("Broadcasting: Intent { act=com.android.systemui.demo flg=0x400000 (has extras) }\n"
               "Broadcast completed: result=0\n");
        // The broadcast has been reported as completed by now whether or not the switch is on. The
        // switch decides only whether demoMode_ changes.
        if (settings_.setting("global", "sysui_demo_allowed").value_or("0") != "1") {
            return 0;
        }
        std::map<std::string, std::string> extras;
        // Word 4 is the first after the action. With "-e command clock -e hhmm 1200" the pair at 4
        // moves i to 6 and the loop's own step to 7, the next "-e". The bound makes sure of a key,
        // and a missing value becomes empty text through arg.
        for (std::size_t i = 4; i + 1 < args.size(); ++i) {
            if (args[i] == "-e") {
                extras[args[i + 1]] = arg(i + 2);
                i += 2;
            }
        }
        std::lock_guard lock(mutex_);
        const std::string mode = extras["command"];
        if (mode == "enter") {
            // Entering again starts from an empty map and drops what was told before.
            demoMode_ = std::map<std::string, std::string>{};
        } else if (mode == "exit") {
            demoMode_.reset();
        } else if (demoMode_) {
            // The command becomes the prefix of the others, so it must not be stored as a key
            // itself: command=clock with hhmm=1200 is kept as "clock.hhmm" -> "1200". Later values
            // replace earlier ones under the same name.
            extras.erase("command");
            for (auto& [key, value] : extras) {
                (*demoMode_)[mode + "." + key] = value;
            }
        }
        return 0;
    }
    if (arg(1) == "start" && std::find(args.begin(), args.end(), "-W") != args.end()) {
        // A start that waits for the first frame: the plain start, then the launch's report.
        std::vector<std::string> plain;
        std::string component;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Leaving out "-W" is what ends the recursion: the plain start may come back to this
            // handler, which then passes it on.
            if (args[i] != "-W") {
                plain.push_back(args[i]);
            }
            if (args[i] == "-n" && i + 1 < args.size()) {
                component = args[i + 1];
            }
        }
        // Run without holding mutex_, because the table can lead back into handlers of this class
        // that lock it. The launch report follows only a start that returned 0; its times are
        // fixed.
        int status = commands_.run(plain, std::string(), io);
        if (status == 0) {
            io.out("Status: ok\nLaunchState: COLD\nActivity: " + component +
                   "\nTotalTime: 120\nWaitTime: 125\nComplete\n");
        }
        return status;
    }
    return std::nullopt;
}

// Takes only "cmd uimode night" with nothing after it; a word such as "yes" is passed on. The
// stored "2" means dark, and a setting never put counts as "1", which is light.
std::optional<int> AdbSystemServices::nightMode(const AdbArgs& args, AdbShellIO& io) {
    if (adbArg(args, 2) != "night" || !adbArg(args, 3).empty()) {
        return std::nullopt;
    }
    io.out(settings_.setting("secure", "ui_night_mode").value_or("1") == "2" ? "Night mode: yes\n"
                                                                             : "Night mode: no\n");
    return 0;
}

std::optional<int> AdbSystemServices::density(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(1) != "density") {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (arg(2).empty()) {
        io.out("Physical density: 480\n");
        // The override is an added line; the physical density is printed in either case.
        if (densityOverride_) {
            io.out("Override density: " + std::to_string(*densityOverride_) + "\n");
        }
        return 0;
    }
    if (arg(2) == "reset") {
        densityOverride_.reset();
        return 0;
    }
    int density = std::atoi(arg(2).c_str());
    // Turning the number back into text catches what atoi lets through: "420x" gives 420, whose
    // text differs from the word, and "abc" gives 0, which is below the least density of 72.
    if (density < 72 || std::to_string(density) != arg(2)) {
        io.err("Error: bad number " + arg(2) + "\n");
        return 255;
    }
    densityOverride_ = density;
    return 0;
}

std::optional<int> AdbSystemServices::packageQueries(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    // Only a listing that asks for uids with "-U" is answered here; a plain "list packages" is
    // passed on.
    if (arg(2) == "list" && arg(3) == "packages" && std::find(args.begin(), args.end(), "-U") != args.end()) {
        for (const auto& [package, uid] : packages_.uids()) {
            io.out("package:" + package + " uid:" + std::to_string(uid) + "\n");
        }
        return 0;
    }
    if (arg(2) == "resolve-activity") {
        // The launcher activity of a package the phone has; the last word names it.
        const std::string package = args.back();
        // The list is copied on the phone's side and searched here afterwards, so the phone is not
        // kept busy by the search.
        auto apps = phone_.onPhone([](Phone& shown) { return shown.apps(); });
        bool known = std::any_of(apps.begin(), apps.end(), [&](const PhoneAppInfo& app) {
            return adbPackageOf(app.bundleID) == package;
        });
        // A package that is not there still ends with status 0, so a caller has to read the text
        // to tell the cases apart.
        if (!known) {
            io.out("No activity found\n");
            return 0;
        }
        io.out("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n" + package +
               "/.MainActivity\n");
        return 0;
    }
    return std::nullopt;
}

} // namespace obrisk::testbed
