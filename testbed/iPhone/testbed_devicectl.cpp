// devicectl, as the testbed stands it in: CoreDevice's device tool over the testbed iPhone.
//   devicectl list devices --json-output - [--quiet] [--timeout N]     the phone, as CoreDevice lists it
//   devicectl device info apps --device U [--include-all-apps] --json-output -
//   devicectl device install app --device U <path of an .app folder>
//   devicectl device uninstall app --device U <bundle id>
//   devicectl device process launch --device U <bundle id>
//   devicectl device info processes --device U --json-output -
//   devicectl device process terminate --device U --pid N
// The phone is the one the stand-in bridge shows (TestbedIPhoneRecord); unplugged, the list is empty
// and the device commands find no device. Launches and ends reach the running stream's phone
// through its inbox (TestbedIPhoneApps).

#include "Runtime/JSONValue.h"
#include "TestbedIPhoneApps.h"
#include "TestbedIPhoneRecord.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using obrisk::JSONArray;
using obrisk::JSONValue;
using obrisk::testbed::TestbedIPhoneRecord;

// Returned when the command line itself is wrong, so a caller can tell a bad call from exitFailed,
// which means the phone or its folder refused a well-formed one.
constexpr int exitUsage = 64;
constexpr int exitFailed = 1;

namespace fs = std::filesystem;
using obrisk::testbed::TestbedIPhoneApp;
namespace Apps = obrisk::testbed::TestbedIPhoneApps;

// Returns the exit status so that a command can end with return fail(...). The message goes to
// stderr, which leaves stdout for the JSON answers.
int fail(const std::string& message) {
    std::cerr << "ERROR: " << message << "\n";
    return exitFailed;
}

// The first occurrence of the flag counts. A flag that is absent, or that is the last word with
// nothing behind it, gives nullopt, so the iterator is never read past the end.
std::optional<std::string> valueAfter(const std::vector<std::string>& args, const std::string& flag) {
    auto at = std::find(args.begin(), args.end(), flag);
    if (at == args.end() || at + 1 == args.end()) {
        return std::nullopt;
    }
    return *(at + 1);
}

// Wraps a successful answer in the same info and result envelope that listDevices writes. Failures
// don't come through here: they leave by fail() with text on stderr and no JSON.
void printResult(const std::string& command, JSONValue result) {
    JSONValue document =
        JSONValue::object({{"info", JSONValue::object({{"outcome", "success"}, {"commandType", command}})},
                           {"result", result}});
    std::cout << document.encoded() << "\n";
}

// The device commands, on the testbed phone named by --device (its UDID or its identifier).
int deviceCommand(const std::vector<std::string>& args) {
    const fs::path home = TestbedIPhoneRecord::home();
    auto record = TestbedIPhoneRecord::load(home);
    auto device = valueAfter(args, "--device");
    // Checked before the phone is, so a call without --device is a usage error even while the
    // phone is unplugged.
    if (!device) {
        std::cerr << "devicectl: --device is required\n";
        return exitUsage;
    }
    // The record is tested first because the comparisons dereference it. A missing record, a
    // pulled cable and a wrong identifier all give the same answer, and every command below can
    // rely on *record being this device.
    if (!record || TestbedIPhoneRecord::unplugged(home) ||
        (*device != record->udid && *device != record->identifier)) {
        return fail("The specified device was not found. (" + *device + ")");
    }
    // Compares the words from args[1] on, since args[0] is "device". Only the beginning has to
    // match: "device info apps --device U" satisfies {"info", "apps"} whatever follows.
    auto is = [&](std::initializer_list<const char*> words) {
        std::size_t i = 1;
        for (const char* word : words) {
            if (i >= args.size() || args[i] != word) {
                return false;
            }
            ++i;
        }
        return true;
    };
    // Install, uninstall and launch take their target from the final word, so options have to come
    // before it: in "device install app --device U /tmp/Demo.app" it is the path. main has already
    // made sure that args is not empty.
    const std::string last = args.back();
    // Searches system and installed apps alike, asking for the list again on each call. It returns
    // a copy, because the list it loops over is gone once the call ends.
    auto findApp = [&](const std::string& bundle) -> std::optional<TestbedIPhoneApp> {
        for (auto& app : Apps::all(home)) {
            if (app.bundleID == bundle) {
                return app;
            }
        }
        return std::nullopt;
    };
    if (is({"info", "apps"})) {
        JSONArray apps;
        for (const auto& app : Apps::all(home)) {
            apps.push_back(JSONValue::object({{"bundleIdentifier", app.bundleID},
                                              {"name", app.name},
                                              {"version", app.version},
                                              {"url", Apps::bundleURL(app)},
                                              {"isSystemApp", app.isSystem}}));
        }
        printResult("devicectl.device.info.apps", JSONValue::object({{"apps", JSONValue(apps)}}));
        return 0;
    }
    if (is({"install", "app"})) {
        // With an error code, a path that is missing or can't be read makes is_directory return
        // false instead of throwing, and ends in the message below.
        std::error_code error;
        if (!fs::is_directory(last, error)) {
            return fail("The app at " + last + " could not be found.");
        }
        auto app = Apps::readBundle(last);
        if (!app) {
            return fail("The app at " + last + " has no readable Info.plist with a bundle identifier.");
        }
        // Refused before the installed list is touched. An identifier that is not on the phone yet
        // fails the first test and goes on to be installed.
        if (findApp(app->bundleID) && findApp(app->bundleID)->isSystem) {
            return fail("A system app cannot be replaced: " + app->bundleID);
        }
        auto installed = Apps::installed(home);
        // Dropping the old entry first makes a second install of the same bundle an update: the
        // list keeps one entry for each identifier.
        std::erase_if(installed, [&](const TestbedIPhoneApp& old) { return old.bundleID == app->bundleID; });
        installed.push_back(*app);
        // The list is saved before the phone is told to look at it. If saving fails, the || stops
        // there and no request is sent.
        if (!Apps::saveInstalled(home, installed) || !Apps::request(home, "installed")) {
            return fail("The phone's app list could not be written.");
        }
        printResult("devicectl.device.install.app",
                    JSONValue::object({{"installedApplications",
                                        JSONArray{JSONValue::object({{"bundleID", app->bundleID}})}}}));
        return 0;
    }
    if (is({"uninstall", "app"})) {
        auto app = findApp(last);
        // A system app gets the same answer as an unknown one, so it can't be removed by this
        // command.
        if (!app || app->isSystem) {
            return fail("No installed app with bundle identifier " + last);
        }
        auto installed = Apps::installed(home);
        std::erase_if(installed, [&](const TestbedIPhoneApp& old) { return old.bundleID == last; });
        // Erasing an identifier that isn't running changes nothing, so the app need not be running
        // to be uninstalled.
        auto running = Apps::running(home);
        running.erase(last);
        // Both lists are written before either request goes out, so the phone finds the new state
        // when it acts. The terminate request is sent even for an app that was not running, and
        // comes before the news of the changed list.
        if (!Apps::saveInstalled(home, installed) || !Apps::saveRunning(home, running) ||
            !Apps::request(home, "terminate " + last) || !Apps::request(home, "installed")) {
            return fail("The phone's app list could not be written.");
        }
        printResult("devicectl.device.uninstall.app", JSONValue::object({}));
        return 0;
    }
    if (is({"process", "launch"})) {
        auto app = findApp(last);
        if (!app) {
            return fail("The application " + last + " is not installed on the device.");
        }
        auto running = Apps::running(home);
        // The new number is one above the highest in use, and 400 when nothing runs. With apps at
        // 400 and 403 the next gets 404; once the one at 403 has ended, the next gets 401, so
        // numbers can come back.
        int pid = 400;
        for (const auto& [bundle, used] : running) {
            pid = std::max(pid, used + 1);
        }
        // One entry per bundle: launching an app that already runs replaces its number. Its old
        // entry was counted in the loop, so a lone app at 400 moves to 401.
        running[last] = pid;
        if (!Apps::saveRunning(home, running) || !Apps::request(home, "launch " + last)) {
            return fail("The launch could not reach the phone.");
        }
        printResult(
            "devicectl.device.process.launch",
            JSONValue::object({{"process", JSONValue::object({{"processIdentifier", std::int64_t(pid)}})}}));
        return 0;
    }
    if (is({"info", "processes"})) {
        JSONArray processes;
        for (const auto& [bundle, pid] : Apps::running(home)) {
            // A running entry whose app is no longer on the phone is left out, since its
            // executable is built from the app's own data.
            if (auto app = findApp(bundle)) {
                processes.push_back(JSONValue::object({{"executable", Apps::bundleURL(*app) + app->name},
                                                       {"processIdentifier", std::int64_t(pid)}}));
            }
        }
        printResult("devicectl.device.info.processes",
                    JSONValue::object({{"runningProcesses", JSONValue(processes)}}));
        return 0;
    }
    if (is({"process", "terminate"})) {
        auto pidText = valueAfter(args, "--pid");
        auto running = Apps::running(home);
        // The numbers are compared as text, so a --pid that isn't a number simply matches nothing
        // and needs no parsing. Without --pid nothing matches either, and the message shows "?".
        auto found = std::find_if(running.begin(), running.end(), [&](const auto& entry) {
            return pidText && std::to_string(entry.second) == *pidText;
        });
        if (found == running.end()) {
            return fail("No process with identifier " + pidText.value_or("?") + " is running.");
        }
        // Copied before the erase, which would leave found->first dangling; the request below
        // still needs the name.
        const std::string bundle = found->first;
        running.erase(found);
        if (!Apps::saveRunning(home, running) || !Apps::request(home, "terminate " + bundle)) {
            return fail("The end could not reach the phone.");
        }
        printResult("devicectl.device.process.terminate", JSONValue::object({}));
        return 0;
    }
    // Reached only after the device was found, so an unknown command for an unplugged phone
    // reports the missing device instead.
    std::cerr << "devicectl: unknown device command\n";
    return exitUsage;
}

// The phone as CoreDevice describes a wired, paired device, with Developer Mode on unless the
// phone's folder says otherwise.
JSONValue deviceEntry(const TestbedIPhoneRecord& record, bool developerModeOff) {
    JSONValue hardware = JSONValue::object({{"udid", record.udid},
                                            {"productType", record.productType},
                                            {"marketingName", record.modelName},
                                            {"deviceType", "iPhone"},
                                            {"platform", "iOS"},
                                            {"reality", "physical"}});
    JSONValue software =
        JSONValue::object({{"osVersionNumber", JSONValue::object({{"stringValue", record.osVersion}})},
                           {"developerModeStatus", developerModeOff ? "disabled" : "enabled"}});
    // These values can be fixed because listDevices makes an entry only while the phone is plugged
    // in.
    JSONValue connection = JSONValue::object({{"state", "connected"},
                                              {"transportType", "wired"},
                                              {"pairingState", "paired"},
                                              {"tunnelState", "disconnected"}});
    JSONValue properties = JSONValue::object({{"hardware", hardware},
                                              {"software", software},
                                              {"state", JSONValue::object({{"name", record.name}})},
                                              {"connection", connection}});
    return JSONValue::object({{"identifier", record.identifier}, {"properties", properties}});
}

// No phone is still a success: the answer then has an empty devices array and the exit status is
// 0, unlike the device commands, which fail.
int listDevices() {
    JSONArray devices;
    const auto home = TestbedIPhoneRecord::home();
    if (auto record = TestbedIPhoneRecord::load(home); record && !TestbedIPhoneRecord::unplugged(home)) {
        devices.push_back(deviceEntry(*record, TestbedIPhoneRecord::developerModeOff(home)));
    }
    JSONValue document = JSONValue::object(
        {{"info", JSONValue::object({{"outcome", "success"}, {"commandType", "devicectl.list.devices"}})},
         {"result", JSONValue::object({{"devices", JSONValue(devices)}})}});
    std::cout << document.encoded() << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "list" && args[1] == "devices") {
        // Looks for --json-output directly followed by "-" anywhere after the two command words.
        // Other options, such as --quiet or --timeout 5, are passed over without effect, and a
        // file name in place of "-" is refused.
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--json-output" && i + 1 < args.size() && args[i + 1] == "-") {
                return listDevices();
            }
        }
        std::cerr << "devicectl: the testbed answers only with --json-output -\n";
        return exitUsage;
    }
    // The device commands don't look for --json-output: their results go to stdout as JSON either
    // way.
    if (!args.empty() && args[0] == "device") {
        return deviceCommand(args);
    }
    std::cerr << "devicectl: unknown command";
    for (const auto& arg : args) {
        std::cerr << " " << arg;
    }
    std::cerr << "\n";
    return exitUsage;
}
