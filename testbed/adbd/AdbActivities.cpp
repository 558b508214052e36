// The activity manager as the shell reaches it: am start (the phone's apps, or the device's
// browser and web-view app, which are Chromiums of this machine), force-stop and kill, monkey's
// launch of a package, "cmd activity" for the same, and the dumps of the window and activity
// managers (the app in front and the focus), the battery and the data partition.

#include "AdbActivities.h"

#include "AdbBrowsers.h"
#include "AdbCommandTable.h"
#include "AdbNames.h"
#include "AdbPhoneThread.h"
#include "AdbProcesses.h"

#include <algorithm>

namespace obrisk::testbed {

namespace {

int adbActivityManager(const AdbArgs& args, AdbShellIO& io, AdbPhoneThread& phone, AdbProcessTable& processes,
                       AdbBrowsers& browsers, PhoneHost& host) {
    const std::string& name = args[0];
    auto arg = [&](std::size_t i) { return adbArg(args, i); };
    std::string verb = name == "monkey" ? "start" : arg(1);
    if (verb == "start" || verb == "start-activity") {
        std::string component, package, data;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if ((args[i] == "-n" || args[i] == "-p" || args[i] == "-d") && i + 1 < args.size()) {
                (args[i] == "-n" ? component : args[i] == "-p" ? package : data) = args[i + 1];
                ++i;
            }
        }
        if (!component.empty()) {
            package = component.substr(0, component.find('/'));
        }
        // The browser and the web-view app are Chromiums of this machine, not apps of the phone.
        const bool chromium =
            package == AdbBrowsers::browserPackage || package == AdbBrowsers::webViewPackage;
        auto openChromium = [&] {
            return package == AdbBrowsers::browserPackage ? browsers.openInBrowser(data)
                                                          : browsers.openWebView(data);
        };
        bool opened = chromium ? openChromium() : phone.onPhone([&](Phone& shown) {
            if (!package.empty()) {
                std::string bundle = adbBundleOf(package);
                auto apps = shown.apps();
                if (std::none_of(apps.begin(), apps.end(),
                                 [&](const PhoneAppInfo& app) { return app.bundleID == bundle; })) {
                    return false;
                }
                int pid = processes.pidOf(package).value_or(0);
                if (!pid) {
                    pid = host.startApp(bundle);
                }
                shown.appStarted(bundle, pid, true);
                return true;
            }
            return !data.empty() && shown.openURL(data);
        });
        if (name == "monkey") {
            io.out(opened ? "Events injected: 1\n" : "** No activities found to run, monkey aborted.\n");
            return opened ? 0 : 252;
        }
        io.out("Starting: Intent { " + (component.empty() ? "dat=" + data : "cmp=" + component) + " }\n");
        if (!opened) {
            io.err("Error: Activity not started, unable to resolve Intent { " +
                   (component.empty() ? "dat=" + data : "cmp=" + component) + " }\n");
            return 1;
        }
        return 0;
    }
    if (verb == "force-stop" || verb == "kill") {
        std::string bundle = adbBundleOf(arg(2));
        phone.onPhone([&host, bundle](Phone&) { host.stopApp(bundle); });
        return 0;
    }
    if (verb == "broadcast") {
        io.out("Broadcasting: Intent { }\nBroadcast completed: result=0\n");
        return 0;
    }
    io.err("Unknown command: " + verb + "\n");
    return 1;
}

// dumpsys window and activity: the app in front and where the focus is; any other service dumps nothing.
int adbDumpFocus(const AdbArgs& args, AdbShellIO& io, AdbPhoneThread& phone) {
    auto arg = [&](std::size_t i) { return adbArg(args, i); };
    // The recents screen is the launcher's: it has the focus over the app it covers.
    auto front =
        phone.onPhone([](Phone& shown) { return shown.switcherShown() ? std::nullopt : shown.frontmost(); });
    std::string package = front ? adbPackageOf(front->bundleID) : "com.android.launcher";
    std::string focus = package + (package == "com.android.launcher" ? "/.Launcher" : "/.MainActivity");
    if (arg(1) == "window") {
        // The pulled-down shade has the focus over the app, which stays the focused app.
        bool shade = phone.onPhone([](Phone& shown) { return shown.notificationCenterShown(); });
        io.out("  mCurrentFocus=Window{1 u0 " + (shade ? std::string("NotificationShade") : focus) +
               "}\n  mFocusedApp=ActivityRecord{1 u0 " + focus + " t1}\n");
        return 0;
    }
    if (arg(1) == "activity") {
        io.out("  mResumedActivity: ActivityRecord{1 u0 " + focus +
               " t1}\n  topResumedActivity=ActivityRecord{1 u0 " + focus + " t1}\n");
        return 0;
    }
    return 0;
}

} // namespace

void adbAddActivityCommands(AdbCommandTable& commands, AdbPhoneThread& phone, AdbProcessTable& processes,
                            AdbBrowsers& browsers, PhoneHost& host) {
    for (const char* name : {"am", "monkey"}) {
        commands.add(name, [&phone, &processes, &browsers, &host](const AdbArgs& args, const std::string&,
                                                                  AdbShellIO& io) {
            return std::optional(adbActivityManager(args, io, phone, processes, browsers, host));
        });
    }
    commands.addServiceAs("activity", "am");
    commands.add(
        "dumpsys", [](const AdbArgs& args, const std::string&, AdbShellIO& io) -> std::optional<int> {
            if (adbArg(args, 1) != "battery") {
                return std::nullopt;
            }
            // On mains power and full, as an emulator's battery starts.
            io.out("Current Battery Service state:\n  AC powered: true\n  USB powered: false\n"
                   "  Wireless powered: false\n  status: 5\n  health: 2\n  present: true\n  level: 100\n"
                   "  scale: 100\n  voltage: 5000\n  temperature: 250\n  technology: Li-ion\n");
            return 0;
        });
    commands.add("df", [](const AdbArgs&, const std::string&, AdbShellIO& io) {
        // The data partition of a 6 GiB user-data image, a third of it used.
        io.out("Filesystem        1K-blocks    Used Available Use% Mounted on\n"
               "/dev/block/dm-5     6082144 2028004   4054140  34% /data\n");
        return std::optional(0);
    });
}

void adbAddFocusDumps(AdbCommandTable& commands, AdbPhoneThread& phone) {
    commands.add("dumpsys", [&phone](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(adbDumpFocus(args, io, phone));
    });
}

} // namespace obrisk::testbed
