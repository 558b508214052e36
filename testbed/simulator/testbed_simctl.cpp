// The simctl stand-in of the testbed simulator, reached as "xcrun simctl ..." or as the developer
// folder's usr/bin/simctl. It works on the testbed device set ($OBRISK_TESTBED_DEVICES, or --set)
// with the outputs and exit statuses the simulator code relies on.

#include "Platform/PropertyList.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedDeviceSet.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"
#include "TestbedApps.h"
#include "TestbedBoot.h"
#include "TestbedClone.h"
#include "TestbedData.h"
#include "TestbedKnobs.h"
#include "TestbedLaunchd.h"
#include "TestbedLog.h"
#include "TestbedXcodeBuild.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Carries out one simulator command per process. The entry point picks a role from the name it was
// invoked under, opens a device set and hands over the remaining arguments; a thrown Failure
// becomes a message on standard error and an exit status. The command is matched against
// configured overrides first, then dispatched to a method that resolves its device and either
// works on the set's files or talks to the booted device through a socket. Device records are
// copies taken when they are looked up, so a state that may change has to be read from the set
// again. Running a program inside a device is a second dispatch, by program name, with a host
// process as the last choice.
extern char** environ;

namespace obrisk::testbed {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Exit statuses, as the tool reports them.
constexpr int exitUsage = 64;
// Covers names that don't resolve: a device that isn't in the set, and in create() also an unknown
// device type or runtime.
constexpr int exitInvalidDevice = 148;
// Covers a device that exists but is in the wrong state, the word "booted" when nothing is booted,
// and a booted device whose socket can't be reached.
constexpr int exitInvalidState = 149;
constexpr int exitFailed = 1;

// Deliberately usable next to ordinary error handling: it doesn't derive from std::exception, so a
// handler for std::exception doesn't swallow it. That lets a handler call fail() and have the
// Failure reach main with its own status.
struct Failure {
    int status;
    std::string message;
};

// Being [[noreturn]], it lets methods such as device() and location() end with a call to it
// instead of a return value. Whatever follows a call can rely on the check that guarded it.
[[noreturn]] void fail(int status, std::string message) {
    throw Failure{status, std::move(message)};
}

// Variables given to the tool as SIMCTL_CHILD_<name> reach what it starts inside the device as <name>.
std::vector<std::pair<std::string, std::string>> childVariables() {
    // The number 13 is the length of "SIMCTL_CHILD_". For "SIMCTL_CHILD_A=b=c" the first '=' is at
    // 14, which gives the name "A" and the value "b=c". "SIMCTL_CHILD_=x" has it at 13, so the
    // name would be empty and the entry is skipped.
    std::vector<std::pair<std::string, std::string>> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (text.starts_with("SIMCTL_CHILD_") && equals != std::string_view::npos && equals > 13) {
            variables.emplace_back(std::string(text.substr(13, equals - 13)),
                                   std::string(text.substr(equals + 1)));
        }
    }
    return variables;
}

// The code here is only part of the text and need not match the exit status: install prints code
// 22 and openurl prints -10814, yet both exit with exitFailed. The detail gets no newline at its
// end, because main adds one when it prints the message.
std::string errorLines(int code, const std::string& reason, const std::string& detail) {
    return "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=" +
           std::to_string(code) + "):\n" + reason + "\n" + detail;
}

std::string stateName(TestbedState state) {
    switch (state) {
    case TestbedState::creating:
        return "Creating";
    case TestbedState::shutdown:
        return "Shutdown";
    case TestbedState::booting:
        return "Booting";
    case TestbedState::booted:
        return "Booted";
    case TestbedState::shuttingDown:
        return "Shutting Down";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out an enumerator added later.
    return "Shutdown";
}

// Holds one device set and serves one command. A method returns the exit status of the tool, or
// throws Failure when it has a message to report; results go to standard output and so stay apart
// from errors.
class Simctl {
public:
    explicit Simctl(fs::path setFolder) : set_(std::move(setFolder)) { }

    // launchctl run by a program inside the device (as $SIMULATOR_ROOT/bin/launchctl).
    int launchctlInside(const std::string& udid, const Args& args) {
        // Goes round run(), so the configured overrides and the subcommand names don't apply here.
        // The braces make a one-element argument list, which gives the identifier the same lookup
        // and errors as a device typed on the command line.
        return launchdTool(device({udid}), args);
    }

    int run(const Args& args) {
        if (args.empty()) {
            std::cerr << "usage: simctl [--set <path>] <subcommand> ...\n";
            return exitUsage;
        }
        const std::string& command = args[0];
        Args rest(args.begin() + 1, args.end());
        // Read on every run from the folder of the chosen set, so devices in another set have
        // overrides of their own. The lookup comes before the dispatch and therefore also works
        // for a name that isn't a subcommand.
        TestbedKnobs knobs = TestbedKnobs::read(set_.folder());
        if (auto knob = knobs.calls.find(command); knob != knobs.calls.end()) {
            // The delay and the canned answer are independent. With only hangSeconds at 2, the
            // command waits two seconds and then runs normally.
            if (knob->second.hangSeconds) {
                std::this_thread::sleep_for(std::chrono::duration<double>(*knob->second.hangSeconds));
            }
            // With a status set, the canned texts are printed and the command's own method isn't
            // called, so no device is touched. This comes after the delay, so an override with
            // both is slow and then answers.
            if (knob->second.status) {
                std::cout << knob->second.standardOutput;
                std::cerr << knob->second.standardError;
                return *knob->second.status;
            }
        }
        if (command == "list") {
            return list(rest);
        }
        if (command == "create") {
            return create(rest);
        }
        if (command == "clone") {
            return clone(rest);
        }
        if (command == "delete") {
            return remove(rest);
        }
        if (command == "boot") {
            return boot(rest);
        }
        if (command == "bootstatus") {
            return bootstatus(rest);
        }
        if (command == "shutdown") {
            return shutdown(rest);
        }
        if (command == "erase") {
            return erase(rest);
        }
        if (command == "install") {
            return install(rest);
        }
        if (command == "uninstall") {
            return uninstall(rest);
        }
        if (command == "launch") {
            return launch(rest);
        }
        if (command == "terminate") {
            return terminate(rest);
        }
        if (command == "listapps") {
            return listApps(rest);
        }
        if (command == "get_app_container") {
            return appContainer(rest);
        }
        if (command == "pbcopy") {
            return pasteboardCopy(rest);
        }
        if (command == "pbpaste") {
            return pasteboardPaste(rest);
        }
        if (command == "privacy") {
            return privacy(rest);
        }
        if (command == "ui") {
            return ui(rest);
        }
        if (command == "push") {
            return push(rest);
        }
        if (command == "status_bar") {
            return statusBar(rest);
        }
        if (command == "location") {
            return location(rest);
        }
        if (command == "openurl") {
            return openURL(rest);
        }
        if (command == "spawn") {
            return spawn(rest);
        }
        if (command == "getenv") {
            return getenv(rest);
        }
        std::cerr << "Unrecognized subcommand: " << command << "\n";
        return exitUsage;
    }

private:
    // ---- devices ----
    TestbedDevice device(const Args& args, std::size_t index = 0) {
        // The record is returned by value and shows the state at this moment. Callers pass their
        // whole argument list and rely on this check, so they need to test only for the arguments
        // after the device.
        if (args.size() <= index) {
            fail(exitUsage, "Missing device argument.");
        }
        std::string name = args[index];
        if (name == "booted") {
            // The first booted device in the set's order is taken. With several booted, a caller
            // who needs a certain one has to give its identifier.
            for (const auto& candidate : set_.devices()) {
                if (candidate.state == TestbedState::booted) {
                    return candidate;
                }
            }
            fail(exitInvalidState, "No devices are booted.");
        }
        if (auto found = set_.device(name)) {
            return *found;
        }
        fail(exitInvalidDevice, "Invalid device: " + name);
    }

    std::shared_ptr<TestbedClient> client(const TestbedDevice& device, const std::string& action) {
        // The recorded state is checked before a connection is tried, so the message can name the
        // actual state, such as "Booting". The action is a phrase that completes "Unable to ...".
        if (device.state != TestbedState::booted) {
            fail(exitInvalidState, "Unable to " + action + " in current state: " + stateName(device.state));
        }
        try {
            return TestbedClient::connect(device.socket());
        } catch (const std::exception&) {
            // A device recorded as booted but not answering is reported as shut down, with the
            // same status as the check above, so callers of the tool see one kind of failure for
            // both.
            fail(exitInvalidState, "Unable to " + action + " in current state: Shutdown");
        }
    }

    SimValue call(const TestbedDevice& device, const std::string& action, const TestbedCall& request) {
        // For requests whose error text can go out unchanged with status 1. Install, launch,
        // terminate and openurl use client() directly because they wrap the error in errorLines()
        // first.
        SimCallResult result = client(device, action)->call(request);
        if (result.error) {
            fail(exitFailed, *result.error);
        }
        return result.result;
    }

    // ---- list ----
    static JSONValue deviceJSON(const TestbedDevice& device) {
        // A device whose runtime is not installed is listed but cannot run, as on a Mac.
        const auto& runtimes = TestbedDeviceSet::runtimes();
        // Availability is worked out on each listing by comparing the device's runtime with the
        // known table; it isn't taken from the device record.
        bool available = std::any_of(runtimes.begin(), runtimes.end(),
                                     [&](const auto& runtime) { return runtime.first == device.runtime; });
        JSONValue listed = JSONValue::object({{"udid", device.udid},
                                              {"name", device.name},
                                              {"state", stateName(device.state)},
                                              {"isAvailable", available},
                                              {"deviceTypeIdentifier", device.deviceType},
                                              {"dataPath", device.data().string()},
                                              {"logPath", device.logFile().parent_path().string()}});
        if (!available) {
            (*listed.asObject())["availabilityError"] =
                "runtime profile not found using \"System\" match policy";
        }
        return listed;
    }

    static JSONValue deviceTypeJSON(const std::string& identifier, const std::string& name) {
        return JSONValue::object({{"identifier", identifier}, {"name", name}, {"productFamily", "iPhone"}});
    }

    int list(const Args& args) {
        bool json = false;
        std::string what;
        // Arguments that aren't recognised are passed over, and the last section named wins: "list
        // devices runtimes" shows runtimes alone. With no section named, what stays empty and each
        // section is built.
        for (const auto& arg : args) {
            if (arg == "--json" || arg == "-j") {
                json = true;
            } else if (arg == "devices" || arg == "runtimes" || arg == "devicetypes" || arg == "pairs") {
                what = arg;
            }
        }
        JSONObject root;
        if (what.empty() || what == "devicetypes") {
            JSONArray types;
            for (const auto& [identifier, name] : TestbedDeviceSet::deviceTypes()) {
                types.push_back(deviceTypeJSON(identifier, name));
            }
            root["devicetypes"] = JSONValue(std::move(types));
        }
        if (what.empty() || what == "runtimes") {
            JSONArray runtimes;
            for (const auto& [identifier, name] : TestbedDeviceSet::runtimes()) {
                JSONArray supported;
                for (const auto& [typeIdentifier, typeName] : TestbedDeviceSet::deviceTypes()) {
                    supported.push_back(deviceTypeJSON(typeIdentifier, typeName));
                }
                // Runtimes list models of other families too; callers keep the ones that suit.
                supported.push_back(JSONValue::object(
                    {{"identifier", "com.apple.CoreSimulator.SimDeviceType.Apple-TV-4K-3rd-generation-4K"},
                     {"name", "Apple TV 4K (3rd generation)"},
                     {"productFamily", "Apple TV"}}));
                // A throwaway device with nothing but the runtime identifier, made so that
                // runtimeVersion() derives the version here in the same way as for a real device.
                TestbedDevice probe{"", "", "", identifier, TestbedState::shutdown, {}};
                JSONValue runtime =
                    JSONValue::object({{"identifier", identifier},
                                       {"name", name},
                                       {"version", probe.runtimeVersion()},
                                       {"platform", "iOS"},
                                       {"isAvailable", true},
                                       {"supportedDeviceTypes", JSONValue(std::move(supported))}});
                if (identifier == "com.apple.CoreSimulator.SimRuntime.iOS-27-2") {
                    // The one runtime whose services are laid out on disk.
                    (*runtime.asObject())["runtimeRoot"] = TestbedLaunchd::runtimeRoot().string();
                }
                runtimes.push_back(std::move(runtime));
            }
            root["runtimes"] = JSONValue(std::move(runtimes));
        }
        if (what.empty() || what == "devices") {
            JSONObject devices;
            // Each known runtime gets an array before the devices are sorted in, so a runtime
            // without devices still appears, as an empty list.
            for (const auto& [identifier, name] : TestbedDeviceSet::runtimes()) {
                devices[identifier] = JSONValue(JSONArray{});
            }
            for (const auto& device : set_.devices()) {
                JSONValue& list = devices[device.runtime];
                // Indexing with a runtime that isn't in the known table adds a new key whose value
                // isn't an array yet. It has to become one before the push_back below, which
                // dereferences asArray().
                if (!list.asArray()) {
                    list = JSONValue(JSONArray{});
                }
                list.asArray()->push_back(deviceJSON(device));
            }
            root["devices"] = JSONValue(std::move(devices));
        }
        if (what.empty() || what == "pairs") {
            root["pairs"] = JSONValue(JSONObject{});
        }
        if (json) {
            std::cout << JSONValue(root).encoded() << "\n";
            return 0;
        }
        // For plain text, root only tells which sections were asked for; the lines themselves are
        // printed from the tables and the set. A new section therefore needs code both here and in
        // the JSON above.
        if (root.contains("devicetypes")) {
            std::cout << "== Device Types ==\n";
            for (const auto& [identifier, name] : TestbedDeviceSet::deviceTypes()) {
                std::cout << name << " (" << identifier << ")\n";
            }
        }
        if (root.contains("runtimes")) {
            std::cout << "== Runtimes ==\n";
            for (const auto& [identifier, name] : TestbedDeviceSet::runtimes()) {
                std::cout << name << " - " << identifier << "\n";
            }
        }
        if (root.contains("devices")) {
            std::cout << "== Devices ==\n";
            for (const auto& [identifier, name] : TestbedDeviceSet::runtimes()) {
                std::cout << "-- " << name << " --\n";
                for (const auto& device : set_.devices()) {
                    if (device.runtime == identifier) {
                        std::cout << "    " << device.name << " (" << device.udid << ") ("
                                  << stateName(device.state) << ")\n";
                    }
                }
            }
        }
        return 0;
    }

    // ---- lifecycle ----
    int create(const Args& args) {
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl create <name> <device type> [<runtime>]");
        }
        // Accepts either the identifier or the display name and returns the identifier, with an
        // empty string for no match. The last return spells out std::string because both returns
        // have to agree on the deduced type.
        auto known = [](const auto& table, const std::string& wanted) {
            for (const auto& [identifier, name] : table) {
                if (identifier == wanted || name == wanted) {
                    return identifier;
                }
            }
            return std::string();
        };
        std::string type = known(TestbedDeviceSet::deviceTypes(), args[1]);
        if (type.empty()) {
            fail(exitInvalidDevice, "Invalid device type: " + args[1]);
        }
        std::string runtime =
            args.size() > 2 ? known(TestbedDeviceSet::runtimes(), args[2]) : TestbedDeviceSet::defaultRuntime;
        if (runtime.empty()) {
            fail(exitInvalidDevice, "Invalid runtime: " + args[2]);
        }
        TestbedDevice created = set_.create(args[0], type, runtime);
        // Seeding comes before the identifier is printed, so a script that captures the output
        // gets a device whose starting data is already in place. The identifier is the whole
        // output, with no label to strip.
        TestbedData::seed(created);
        std::cout << created.udid << "\n";
        return 0;
    }

    int clone(const Args& args) {
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl clone <device> <new name>");
        }
        TestbedDevice source = device(args);
        // Only std::runtime_error and its subclasses are turned into an invalid-state failure
        // here. Other exceptions travel on to main, which reports them with status 1.
        try {
            std::cout << testbed::cloneDevice(set_, source, args[1]).udid << "\n";
        } catch (const std::runtime_error& failure) {
            fail(exitInvalidState, failure.what());
        }
        return 0;
    }

    // Returns copies of the records, so remove() can take devices out of the set while it loops
    // over the result. "unavailable" gives an empty list, which makes the command succeed without
    // doing anything.
    std::vector<TestbedDevice> devicesNamed(const std::string& which) {
        if (which == "all") {
            return set_.devices();
        }
        if (which == "unavailable") {
            return {};
        }
        return {device({which})};
    }

    int remove(const Args& args) {
        if (args.empty()) {
            fail(exitUsage, "usage: simctl delete <device> | unavailable | all");
        }
        for (const auto& found : devicesNamed(args[0])) {
            // A device that isn't shut down is shut down first, and the command fails only if that
            // doesn't work. With "all", the devices handled before a failure are already gone.
            if (found.state != TestbedState::shutdown && !TestbedBoot::shutdown(found)) {
                fail(exitInvalidState,
                     "Unable to delete a device in current state: " + stateName(found.state));
            }
            set_.remove(found);
            // Its launchd store lies outside the set, and no device will have its identifier again.
            std::error_code ignored;
            fs::remove_all(TestbedBoot::launchdStoreFolder(found.udid), ignored);
        }
        return 0;
    }

    int boot(const Args& args) {
        TestbedDevice found = device(args);
        // Only Booted is refused here; a device in another state goes on to TestbedBoot::boot,
        // whose exceptions become status 1.
        if (found.state == TestbedState::booted) {
            fail(exitInvalidState, "Unable to boot device in current state: Booted");
        }
        try {
            TestbedBoot::boot(set_, found);
        } catch (const std::exception& error) {
            fail(exitFailed, error.what());
        }
        return 0;
    }

    int bootstatus(const Args& args) {
        TestbedDevice found = device(args);
        // The flag is found at any position, but the device still has to be the first argument,
        // because device() reads index 0.
        bool bootIt = std::find(args.begin(), args.end(), "-b") != args.end();
        std::cout << "Monitoring boot status for " << found.name << " (" << found.udid << ").\n";
        if (found.state == TestbedState::booted) {
            std::cout << "Device already booted, nothing to do.\n";
            return 0;
        }
        if (bootIt) {
            try {
                TestbedBoot::boot(set_, found);
            } catch (const std::exception& error) {
                fail(exitFailed, error.what());
            }
        } else {
            // Waits for someone else's boot.
            while (set_.device(found.udid)->state != TestbedState::booted) {
                // The loop condition looks the device up in the set again after each pause.
                // Testing found.state instead would never end the wait, since found is a copy made
                // before it began.
                std::this_thread::sleep_for(100ms);
            }
        }
        std::cout << "Finished in 0 seconds.\n";
        return 0;
    }

    int shutdown(const Args& args) {
        if (args.empty()) {
            fail(exitUsage, "usage: simctl shutdown <device> | all");
        }
        for (const auto& found : devicesNamed(args[0])) {
            // "shutdown all" skips devices that aren't booted, so it succeeds on an idle set.
            // Naming such a device directly is an error with status 149.
            if (found.state != TestbedState::booted) {
                if (args[0] == "all") {
                    continue;
                }
                fail(exitInvalidState,
                     "Unable to shutdown device in current state: " + stateName(found.state));
            }
            if (!TestbedBoot::shutdown(found)) {
                fail(exitFailed, "The device didn't shut down in time.");
            }
        }
        return 0;
    }

    int erase(const Args& args) {
        if (args.empty()) {
            fail(exitUsage, "usage: simctl erase <device> | all");
        }
        for (const auto& found : devicesNamed(args[0])) {
            // Stricter than delete: a running device isn't shut down on the caller's behalf. The
            // check has to come before remove_all, because the data folder of a running device
            // would otherwise vanish under its apps.
            if (found.state != TestbedState::shutdown) {
                fail(exitInvalidState,
                     "Unable to erase contents and settings in current state: " + stateName(found.state));
            }
            std::error_code error;
            fs::remove_all(found.data(), error);
            // The order matters: the old data goes first, then the log's folder is ensured, then
            // the starting data is written. Seeding before the removal would lose what it wrote.
            // The device's entry in the set isn't changed by these steps, so its identifier can
            // still be used.
            ensureFolder(found.logFile().parent_path(), 0700);
            TestbedData::seed(found);
        }
        return 0;
    }

    // ---- apps ----
    int install(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl install <device> <path>");
        }
        // The request is carried out at the other end of a socket, where this process's working
        // directory means nothing. A relative path such as "build/App.app" is therefore resolved
        // before it is sent.
        fs::path path = fs::absolute(args[1]);
        SimCallResult result = client(found, "install app")->call(TestbedCalls::Install{path.string()});
        if (result.error) {
            fail(exitFailed, errorLines(22, "Failed to install the requested application", *result.error));
        }
        return 0;
    }

    int uninstall(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl uninstall <device> <bundle identifier>");
        }
        // The answer can be dropped because call() throws when the device reports an error.
        call(found, "uninstall app", TestbedCalls::Uninstall{args[1]});
        return 0;
    }

    // Taken by value because leading flags are erased from the list, which leaves the device at
    // index 0 and the bundle at 1.
    int launch(Args args) {
        bool restart = false;
        // Flags count only before the device. For "--terminate-running-process booted
        // com.example.App -x", the flag sets restart, "booted" is the device and "-x" goes to the
        // app. Other leading flags are accepted and dropped.
        while (!args.empty() && args[0].starts_with("-")) {
            if (args[0] == "--terminate-running-process") {
                restart = true;
            }
            args.erase(args.begin());
        }
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl launch [--terminate-running-process] <device> <bundle identifier> "
                            "[<argument> ...]");
        }
        TestbedCalls::Launch request{.bundleID = args[1], .restart = restart};
        request.arguments.assign(args.begin() + 2, args.end());
        // The loop owns the temporary list that childVariables() returned, so its strings can be
        // moved into the request instead of copied.
        for (auto& [name, value] : childVariables()) {
            request.environment.emplace_back(std::move(name), std::move(value));
        }
        SimCallResult result = client(found, "launch app")->call(request);
        if (result.error) {
            fail(exitFailed, errorLines(1, "The request to open \"" + args[1] + "\" failed.", *result.error));
        }
        // Prints the bundle and the integer the device answered with, or 0 when the answer holds
        // no integer.
        std::cout << args[1] << ": " << result.result.asInteger().value_or(0) << "\n";
        return 0;
    }

    int terminate(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl terminate <device> <bundle identifier>");
        }
        SimCallResult result = client(found, "terminate app")->call(TestbedCalls::Terminate{args[1]});
        if (result.error) {
            // Any error from the request exits with 3, the same number as in the text, unlike
            // install and launch, whose failures exit with 1. The device's own error text appears
            // twice, as the detail and inside the underlying error.
            fail(3, errorLines(3, "Simulator device failed to terminate " + args[1] + ".",
                               *result.error +
                                   "\nUnderlying error (domain=NSPOSIXErrorDomain, code=3):\n\tThe request "
                                   "to terminate \"" +
                                   args[1] + "\" failed. " + *result.error + "\n\tNo such process"));
        }
        return 0;
    }

    // Escapes just the quote and the backslash: a"b becomes "a\"b" with the outer quotes added.
    // Other characters, line breaks included, are copied as they are.
    static std::string openStepQuoted(const std::string& text) {
        std::string quoted = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') {
                quoted.push_back('\\');
            }
            quoted.push_back(c);
        }
        return quoted + "\"";
    }

    int listApps(const Args& args) {
        TestbedDevice found = device(args);
        SimValue table = call(found, "list apps", TestbedCalls::InstalledApps{});
        std::cout << "{\n";
        for (const auto& [bundle, properties] : *table.asDictionary()) {
            std::cout << "    " << openStepQuoted(bundle) << " =     {\n";
            for (const auto& [key, value] : *properties.asDictionary()) {
                // Keys are written bare and values quoted. A value that isn't text is shown as an
                // empty string, so the entry keeps its place in the output.
                std::cout << "        " << key << " = "
                          << openStepQuoted(value.asText() ? *value.asText() : "") << ";\n";
            }
            std::cout << "    };\n";
        }
        std::cout << "}\n";
        return 0;
    }

    int appContainer(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage,
                 "usage: simctl get_app_container <device> <bundle identifier> [app | data | groups]");
        }
        // The client is thrown away; the call is there for its check that the device is booted and
        // reachable. The lookup that follows goes through TestbedApps in this process, which would
        // not make that check here.
        client(found, "get app container");
        TestbedApps apps(found);
        auto app = apps.find(args[1]);
        if (!app) {
            fail(2, errorLines(2, "Failed to get the app container for " + args[1] + ".",
                               "No such file or directory"));
        }
        // Without a third argument the app bundle's path is printed. The kind is judged only after
        // the app was found, so an unknown app is reported before an unknown kind.
        std::string kind = args.size() > 2 ? args[2] : "app";
        if (kind == "app") {
            std::cout << app->bundlePath.string() << "\n";
        } else if (kind == "data") {
            std::cout << apps.dataContainer(args[1]).string() << "\n";
        } else if (kind == "groups") {
            return 0;
        } else {
            fail(2, errorLines(2, "Failed to get the app container for " + args[1] + ".",
                               "No such container: " + kind));
        }
        return 0;
    }

    // ---- device state ----
    int pasteboardCopy(const Args& args) {
        TestbedDevice found = device(args);
        // Reads standard input up to its end, with line breaks kept. The device is resolved first,
        // so an unknown one fails without waiting for input. The parentheses round the first
        // iterator keep the line from being parsed as a function declaration.
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        call(found, "copy", TestbedCalls::SetPasteboard{text});
        return 0;
    }

    int pasteboardPaste(const Args& args) {
        TestbedDevice found = device(args);
        SimValue text = call(found, "paste", TestbedCalls::Pasteboard{});
        // No newline is added, so what is piped out is exactly the text on the pasteboard.
        std::cout << (text.asText() ? *text.asText() : "");
        return 0;
    }

    int privacy(const Args& args) {
        TestbedDevice found = device(args);
        // The counts include the device. "reset" needs three arguments, as in "booted reset
        // photos", and then sends an empty bundle identifier; "grant" and "revoke" need a fourth
        // that names the app.
        if (args.size() < 3 || (args[1] != "grant" && args[1] != "revoke" && args[1] != "reset") ||
            (args[1] != "reset" && args.size() < 4)) {
            fail(exitUsage,
                 "usage: simctl privacy <device> <grant|revoke|reset> <service> [<bundle identifier>]");
        }
        call(found, "change privacy",
             TestbedCalls::Privacy{args[1], args[2], args.size() > 3 ? args[3] : ""});
        return 0;
    }

    int ui(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage,
                 "usage: simctl ui <device> <appearance|content_size|increase_contrast> [<value>]");
        }
        // One request serves both reading and setting: without a third argument, value is left as
        // it was constructed. The answer is printed only in that case, so setting an option is
        // silent.
        TestbedCalls::Interface request{.option = args[1]};
        if (args.size() > 2) {
            request.value = args[2];
        }
        SimValue current = call(found, "change the interface", request);
        if (args.size() == 2) {
            std::cout << (current.asText() ? *current.asText() : "") << "\n";
        }
        return 0;
    }

    int push(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 3) {
            fail(exitUsage, "usage: simctl push <device> <bundle identifier> <payload file | ->");
        }
        // The payload is read and checked completely before the request is sent, so bad input
        // leaves the device as it was.
        std::string text;
        if (args[2] == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else if (auto read = readWholeFile(args[2])) {
            text = *read;
        } else {
            fail(exitFailed, "Unable to read the payload file " + args[2] + ".");
        }
        JSONValue payload;
        try {
            payload = JSONValue::parse(text);
        } catch (const std::exception&) {
            fail(exitFailed, "The payload isn't valid JSON.");
        }
        const JSONValue* aps = payload["aps"];
        if (!aps || !aps->asObject()) {
            fail(exitFailed, "The payload has no \"aps\" dictionary.");
        }
        std::string title, subtitle, body;
        if (const JSONValue* alert = (*aps)["alert"]) {
            // An alert may be a plain string or a dictionary. {"aps":{"alert":"Hi"}} gives the
            // body "Hi" with empty title and subtitle; with a dictionary the three fields are read
            // by name. Without an alert the notification is still sent, with three empty texts.
            if (alert->asString()) {
                body = *alert->asString();
            } else if (alert->asObject()) {
                // A field that is missing or isn't a string becomes an empty string instead of an
                // error.
                auto field = [&](const char* key) {
                    const JSONValue* value = (*alert)[key];
                    return value && value->asString() ? *value->asString() : std::string();
                };
                title = field("title");
                subtitle = field("subtitle");
                body = field("body");
            }
        }
        // Only these texts and the bundle go to the device; other keys of the payload are not
        // passed on.
        call(found, "push", TestbedCalls::Push{args[1], title, subtitle, body});
        std::cout << "Notification sent to '" << args[1] << "'\n";
        return 0;
    }

    int statusBar(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl status_bar <device> <list|clear|override> [options]");
        }
        if (args[1] == "clear") {
            call(found, "clear the status bar", TestbedCalls::ClearStatusBar{});
            return 0;
        }
        if (args[1] == "list") {
            return 0;
        }
        if (args[1] != "override") {
            fail(exitUsage, "Unknown status bar operation: " + args[1]);
        }
        TestbedCalls::StatusBar options;
        // Options are read in pairs, starting after the device and the operation. The request goes
        // out once, after the loop, so a mistake in a later pair leaves the status bar unchanged
        // even if earlier pairs were valid.
        for (std::size_t i = 2; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) {
                fail(exitUsage, "Missing value for " + args[i]);
            }
            const std::string& flag = args[i];
            const std::string& value = args[i + 1];
            // std::stoi stops at the first character that isn't a digit, so the count of used
            // characters is compared with the length: "80%" uses 2 of 3 and is refused. Values
            // that are out of range for int end in the same message.
            auto number = [&] {
                try {
                    std::size_t used = 0;
                    int parsed = std::stoi(value, &used);
                    if (used != value.size()) {
                        throw std::invalid_argument(value);
                    }
                    return parsed;
                } catch (const std::exception&) {
                    fail(exitUsage, "Invalid value for " + flag + ": " + value);
                }
            };
            if (flag == "--time") {
                options.time = value;
            } else if (flag == "--batteryLevel") {
                // Numbers outside the range are pulled to its nearest end instead of refused: 150
                // becomes 100 and -5 becomes 0. The bar counts below work the same way with their
                // own limits.
                options.batteryLevel = std::clamp(number(), 0, 100);
            } else if (flag == "--batteryState") {
                // Only the exact word "charging" counts as charging; another value, such as
                // "charged", gives false.
                options.charging = value == "charging";
            } else if (flag == "--wifiBars") {
                options.wifiBars = std::clamp(number(), 0, 3);
            } else if (flag == "--cellularBars") {
                options.cellularBars = std::clamp(number(), 0, 4);
            } else if (flag == "--operatorName") {
                options.operatorName = value;
            } else if (flag == "--dataNetwork") {
                options.dataNetwork = value;
            } else if (flag != "--wifiMode" && flag != "--cellularMode") {
                // --wifiMode and --cellularMode don't reach this failure: they are accepted and
                // their values ignored, so scripts that pass them keep working. Another unknown
                // flag ends the command.
                fail(exitUsage, "Unknown status bar option: " + flag);
            }
        }
        call(found, "override the status bar", options);
        return 0;
    }

    int location(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl location <device> <set <lat>,<lon> | clear>");
        }
        if (args[1] == "clear") {
            call(found, "clear the location", TestbedCalls::ClearLocation{});
            return 0;
        }
        if (args[1] == "set" && args.size() > 2) {
            double latitude = 0, longitude = 0;
            char comma = 0;
            std::istringstream in(args[2]);
            // For "37.3,-122.5" the stream reads 37.3, then the comma as one character, then
            // -122.5. A missing number fails the read, and another separator, as in "37.3;-122.5",
            // fails the comparison.
            if (!(in >> latitude >> comma >> longitude) || comma != ',') {
                fail(exitUsage, "Invalid coordinate: " + args[2]);
            }
            SimValue accepted =
                call(found, "set the location", TestbedCalls::SetLocation{latitude, longitude});
            return 0;
        }
        fail(exitUsage, "Unknown location operation: " + args[1]);
    }

    int openURL(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl openurl <device> <URL>");
        }
        SimCallResult result = client(found, "open URL")->call(TestbedCalls::OpenURL{args[1]});
        if (result.error) {
            fail(exitFailed, errorLines(-10814, "The operation couldn’t be completed.", *result.error));
        }
        return 0;
    }

    int getenv(const Args& args) {
        TestbedDevice found = device(args);
        if (args.size() < 2) {
            fail(exitUsage, "usage: simctl getenv <device> <variable>");
        }
        // Called only for its check that the device is booted, since the first two variables are
        // answered from the record without asking the device.
        client(found, "get an environment variable");
        if (args[1] == "SIMULATOR_UDID") {
            std::cout << found.udid << "\n";
            return 0;
        }
        if (args[1] == "HOME") {
            std::cout << found.data().string() << "\n";
            return 0;
        }
        if (args[1] == "RWI_LISTEN_SOCKET") {
            SimCallResult answer =
                client(found, "get an environment variable")->call(TestbedCalls::WebInspectorSocket{});
            // An error from the device and an answer without text are both reported as an invalid
            // variable, so a caller sees the same result whether the socket is unavailable or the
            // name is unknown.
            if (answer.error || !answer.result.asText()) {
                fail(exitFailed, "Invalid environment variable: " + args[1]);
            }
            std::cout << *answer.result.asText() << "\n";
            return 0;
        }
        fail(exitFailed, "Invalid environment variable: " + args[1]);
    }

    // ---- commands inside the device ----
    int spawn(const Args& args);
    int logTool(const TestbedDevice& found, const Args& args);
    int defaultsTool(const TestbedDevice& found, const Args& args);
    int launchdTool(const TestbedDevice& found, const Args& args);

    // The folder behind it is settled once in main. The overrides are read from the same folder,
    // so devices and overrides belong together.
    TestbedDeviceSet set_;
};

// ---- spawn ----

std::string simctlDefaultsText(const PropertyList& value, int indent = 0) {
    // The padding belongs to the lines inside and to the closing bracket. The opening bracket
    // isn't padded, because a nested value is written after its key. An array of a and b at indent
    // 0 gives "(", "    a,", "    b" and ")" on separate lines.
    std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    switch (value.type()) {
    case PropertyList::Type::string:
        return value.text();
    case PropertyList::Type::integer:
        return std::to_string(value.integerValue());
    case PropertyList::Type::boolean:
        return value.booleanValue() ? "1" : "0";
    case PropertyList::Type::real: {
        std::ostringstream out;
        // The stream's default precision applies, which is six significant digits: 3.14159265 is
        // shown as 3.14159.
        out << value.realValue();
        return out.str();
    }
    case PropertyList::Type::array: {
        std::string text = "(\n";
        for (std::size_t i = 0; i < value.items().size(); ++i) {
            // Commas stand between array items, with none after the last, while each dictionary
            // entry below ends in a semicolon. The deeper indent passed on makes the closing
            // bracket of a nested value line up with its own entry.
            text += pad + "    " + simctlDefaultsText(value.items()[i], indent + 1) +
                    (i + 1 < value.items().size() ? ",\n" : "\n");
        }
        return text + pad + ")";
    }
    case PropertyList::Type::dictionary: {
        std::string text = "{\n";
        for (const auto& [key, item] : value.entries()) {
            text += pad + "    " + key + " = " + simctlDefaultsText(item, indent + 1) + ";\n";
        }
        return text + pad + "}";
    }
    default:
        return value.text();
    }
}

// Works directly on the property list files in the device's data folder and sends nothing to the
// device. It loads the whole domain, changes it in memory and writes the whole file back. The
// arguments start at the verb, without the program name.
int Simctl::defaultsTool(const TestbedDevice& found, const Args& args) {
    if (args.size() < 2) {
        fail(exitUsage, "usage: defaults <read|write|delete> <domain> [<key>] ...");
    }
    const std::string& verb = args[0];
    std::string domain = args[1];
    fs::path preferences = found.data() / "Library" / "Preferences";
    fs::path file;
    if (domain == "-g" || domain == "NSGlobalDomain") {
        file = preferences / ".GlobalPreferences.plist";
    } else if (!domain.empty() && domain.front() == '/') {
        // A path names the file itself; it must stay inside the device's data.
        fs::path given = fs::path(domain).lexically_normal();
        // The path is normalised before the comparison so that ".." can't hide where it leads:
        // with the root /d/data, "/d/data/../x" becomes /d/x and is refused. The slash added to
        // the root keeps a neighbour such as /d/database from matching.
        std::string root = found.data().lexically_normal().string();
        if (!given.string().starts_with(root + "/")) {
            fail(exitFailed, "Domain " + domain + " is outside the device's data.");
        }
        // The ending is appended as text because a domain usually contains dots. Replacing the
        // extension would turn com.example.app into com.example.plist; this gives
        // com.example.app.plist.
        file = given.extension() == ".plist" ? given : fs::path(given.string() + ".plist");
    } else {
        // A plain domain becomes a file name in the preferences folder, so a slash or a leading
        // dot is refused; both could lead to a file outside it or to one that isn't an ordinary
        // domain.
        if (domain.find('/') != std::string::npos || domain.starts_with(".")) {
            fail(exitFailed, "Invalid domain " + domain + ".");
        }
        file = preferences / (domain + ".plist");
    }
    // Stays empty when the file is missing or doesn't hold a dictionary, so reading such a domain
    // prints an empty dictionary and a first write creates the file. A list of pairs keeps the
    // order in which the entries were parsed.
    std::vector<std::pair<std::string, PropertyList>> entries;
    if (auto bytes = readWholeFile(file)) {
        if (auto parsed = parsePropertyList(*bytes); parsed && parsed->isDictionary()) {
            entries = parsed->entries();
        }
    }
    // Captures entries by reference and so writes whatever they hold when it is called. The folder
    // is ensured first because a new device or a path domain may not have it yet, and the atomic
    // write keeps a reader from seeing half a file.
    auto save = [&] {
        ensureFolder(file.parent_path(), 0700);
        writeFileAtomically(file, writeBinaryPropertyList(PropertyList::dictionary(entries)), 0600);
    };
    // The iterator points into entries and lasts only until they change, so each caller uses it at
    // once and saves afterwards.
    auto find = [&](const std::string& key) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const auto& entry) { return entry.first == key; });
    };
    if (verb == "read") {
        if (args.size() < 3) {
            std::cout << simctlDefaultsText(PropertyList::dictionary(entries)) << "\n";
            return 0;
        }
        auto entry = find(args[2]);
        if (entry == entries.end()) {
            std::cerr << "\nThe domain/default pair of (" << domain << ", " << args[2]
                      << ") does not exist\n";
            return 1;
        }
        std::cout << simctlDefaultsText(entry->second) << "\n";
        return 0;
    }
    if (verb == "delete") {
        if (args.size() < 3) {
            // Without a key the domain is emptied rather than removed: save() then writes a file
            // with an empty dictionary.
            entries.clear();
        } else if (auto entry = find(args[2]); entry != entries.end()) {
            entries.erase(entry);
        } else {
            std::cerr << "Domain (" << domain << ") not found.\nDefaults have not been changed.\n";
            return 1;
        }
        save();
        return 0;
    }
    if (verb == "write" && args.size() >= 4) {
        const std::string& key = args[2];
        std::optional<PropertyList> value;
        // Four arguments are verb, domain, key and an untyped value; five or more have a type
        // before the value. "write com.example.App Count -int 3" has five, so the type is "-int"
        // and the text is "3".
        if (args.size() >= 5) {
            const std::string& type = args[3];
            const std::string& text = args[4];
            try {
                if (type == "-int" || type == "-integer") {
                    // std::stoll throws for text that doesn't start with a number and for one too
                    // large, as std::stod does below. The handler at the end turns both into a
                    // message that names the value and the type.
                    value = PropertyList::integer(std::stoll(text));
                } else if (type == "-float") {
                    value = PropertyList::real(std::stod(text));
                } else if (type == "-bool" || type == "-boolean") {
                    std::string lowered = text;
                    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                                   [](unsigned char c) { return std::tolower(c); });
                    // Case doesn't matter, so "YES" is true. A word that isn't one of the three,
                    // such as "on", is stored as false and not reported.
                    value = PropertyList::boolean(lowered == "yes" || lowered == "true" || lowered == "1");
                } else if (type == "-string") {
                    value = PropertyList::string(text);
                } else if (type == "-array") {
                    std::vector<PropertyList> items;
                    // An array takes each remaining argument as a string item, while the other
                    // types use only the first value.
                    for (std::size_t i = 4; i < args.size(); ++i) {
                        items.push_back(PropertyList::string(args[i]));
                    }
                    value = PropertyList::array(std::move(items));
                }
            } catch (const std::exception&) {
                fail(exitFailed, "Invalid value " + text + " for " + type + ".");
            }
            // An unknown type matches no branch and leaves value empty, which is how it is told
            // apart from a known type with bad text.
            if (!value) {
                fail(exitUsage, "Unknown type " + type + ".");
            }
        } else {
            // A value without a type is read as property-list text, as the tool does.
            value = parseOpenStepPropertyList(args[3]);
            // Text that doesn't parse as a property list isn't an error; it is stored unchanged as
            // a string.
            if (!value) {
                value = PropertyList::string(args[3]);
            }
        }
        // An existing key keeps its position and gets the new value; a new key goes to the end.
        if (auto entry = find(key); entry != entries.end()) {
            entry->second = std::move(*value);
        } else {
            entries.emplace_back(key, std::move(*value));
        }
        save();
        return 0;
    }
    fail(exitUsage, "usage: defaults <read|write|delete> <domain> [<key>] ...");
}

// Answers from the device's log file alone: "stream" follows what is appended, and "show" filters
// what is already there. The booted check was made by spawn() before the call.
int Simctl::logTool(const TestbedDevice& found, const Args& args) {
    if (args.empty()) {
        fail(exitUsage, "usage: log <stream|show> ...");
    }
    fs::path file = found.logFile();
    if (args[0] == "stream") {
        // std::endl flushes the heading at once. Without that, a program reading through a pipe
        // might see nothing until the first log line arrives.
        std::cout << "Filtering the log data using \"type != 1024\"" << std::endl;
        std::ifstream in;
        std::streamoff position = 0;
        std::error_code error;
        // A stream starts at the end of what is already there.
        position = static_cast<std::streamoff>(fs::exists(file, error) ? fs::file_size(file, error) : 0);
        // Keeps the unfinished end of a chunk, since a read can catch a line half written. If a
        // chunk ends in {"a", that part waits here until a later pass brings the rest and the
        // newline, so only whole lines are printed.
        std::string partial;
        for (;;) {
            // The file is opened again on each pass, so the stream may start before the file
            // exists. The saved position then skips what has been read already.
            in.open(file, std::ios::binary);
            if (in) {
                in.seekg(position);
                std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                position += static_cast<std::streamoff>(chunk.size());
                partial += chunk;
                std::size_t end;
                while ((end = partial.find('\n')) != std::string::npos) {
                    std::cout << partial.substr(0, end + 1);
                    partial.erase(0, end + 1);
                }
                std::cout.flush();
                // The normal way out of the loop: once the reader has gone, a later write fails
                // and the stream turns bad. This relies on main ignoring SIGPIPE, as the signal
                // would otherwise end the process first.
                if (!std::cout) {
                    return 0;
                }
            }
            in.close();
            // Closing a file that never opened sets the stream's fail bit. Clearing it gives the
            // next pass a fresh stream.
            in.clear();
            std::this_thread::sleep_for(50ms);
        }
    }
    if (args[0] == "show") {
        std::optional<std::chrono::system_clock::time_point> start, end;
        std::string prefix;
        // The bound guarantees that each option has a value after it. An argument that isn't known
        // is stepped over singly, so options such as a style and its value are ignored.
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "--start") {
                start = TestbedLog::parseTime(args[++i]);
            } else if (args[i] == "--end") {
                end = TestbedLog::parseTime(args[++i]);
            } else if (args[i] == "--predicate") {
                // processImagePath BEGINSWITH "<prefix>"
                const std::string& predicate = args[++i];
                auto open = predicate.find('"');
                auto close = predicate.rfind('"');
                // The text has to begin with the supported condition and hold two separate quotes.
                // With a single quote, open and close are the same position and the predicate is
                // refused.
                if (predicate.find("processImagePath BEGINSWITH") != 0 || open == std::string::npos ||
                    close <= open) {
                    fail(exitUsage, "Unsupported predicate: " + predicate);
                }
                // A backslash is dropped and the character after it kept, so a\"b in the predicate
                // gives the prefix a"b. The closing quote was searched from the end, so an escaped
                // quote inside doesn't cut the prefix short.
                for (std::size_t c = open + 1; c < close; ++c) {
                    if (predicate[c] == '\\' && c + 1 < close) {
                        ++c;
                    }
                    prefix.push_back(predicate[c]);
                }
            }
        }
        std::ifstream in(file, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // Only lines that look like a JSON object are parsed, and one that fails to parse is
            // skipped as well, so an unfinished last line doesn't stop the listing.
            if (line.empty() || line.front() != '{') {
                continue;
            }
            JSONValue entry;
            try {
                entry = JSONValue::parse(line);
            } catch (const std::exception&) {
                continue;
            }
            const JSONValue* stamp = entry["timestamp"];
            auto at = stamp && stamp->asString() ? TestbedLog::parseTime(*stamp->asString()) : std::nullopt;
            // The end is stretched by one second so that its whole second is included: with an end
            // of 12:00:05, an entry at 12:00:05.7 is shown and one at 12:00:06.0 is not. An entry
            // without a readable time is dropped even when no limits are given.
            if (!at || (start && *at < *start) || (end && *at >= *end + 1s)) {
                continue;
            }
            const JSONValue* image = entry["processImagePath"];
            if (!prefix.empty() &&
                (!image || !image->asString() || !image->asString()->starts_with(prefix))) {
                continue;
            }
            // The line is printed as it was stored, not encoded again, so key order and spacing
            // stay as the writer left them.
            std::cout << line << "\n";
        }
        return 0;
    }
    fail(exitUsage, "Unknown log command " + args[0] + ".");
}

// A program of the host run as if inside the device: its home is the device's data folder, it
// learns the device from SIMULATOR_UDID, and its output and exit status are the tool's.
int runInside(const TestbedDevice& found, const std::string& path, const Args& arguments) {
    // The child writes to the same standard output, so text still held in this process has to go
    // out first to keep the order right.
    std::cout.flush();
    pid_t child = ::fork();
    if (child < 0) {
        fail(exitFailed, std::string("Couldn't start ") + path + ": " + std::strerror(errno));
    }
    if (child == 0) {
        ::setenv("HOME", found.data().c_str(), 1);
        ::setenv("SIMULATOR_UDID", found.udid.c_str(), 1);
        ::setenv("SIMULATOR_DEVICE_NAME", found.name.c_str(), 1);
        ::setenv("SIMULATOR_RUNTIME_VERSION", found.runtimeVersion().c_str(), 1);
        // The runtime's root (its bin/launchctl reaches this device's launchd) and the device's set.
        ::setenv("SIMULATOR_ROOT", TestbedLaunchd::runtimeRoot().c_str(), 1);
        ::setenv("TESTBED_SIMULATOR_SET", found.folder.parent_path().c_str(), 1);
        // Set after the variables above so that they win: SIMCTL_CHILD_HOME replaces the device's
        // data folder as HOME. Variables not named here are inherited from the tool's own
        // environment.
        for (const auto& [name, value] : childVariables()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // The pointers refer to strings owned by path and arguments, which outlive the call to
        // execv. The casts are needed because its parameter type isn't const, although it doesn't
        // change the strings.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        // execv needs the null pointer to find the end of the list. It returns only when it fails;
        // the child then leaves through _exit with 127, so it neither returns into the tool's code
        // nor runs the parent's exit handlers.
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is repeated for EINTR;
    // otherwise status would be read without having been filled in.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // Follows the shell's convention: a child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// The device's launchd: domains, services, overrides and job loading (TestbedLaunchd).
int Simctl::launchdTool(const TestbedDevice& found, const Args& args) {
    // The arguments are passed on unread; launchd on the device's side interprets them. A failed
    // command doesn't come back as an error of the call but as a status inside the reply.
    SimValue reply = call(found, "use launchd", TestbedCalls::Launchd{args});
    const SimValue::List* parts = reply.asList();
    // The reply has to be a list of exactly two parts, an integer status and a text. The checks
    // run in this order because each later one dereferences what the earlier ones established.
    if (!parts || parts->size() != 2 || !(*parts)[0].asInteger() || !(*parts)[1].asText()) {
        fail(exitFailed, "The device's launchd answered something unfamiliar.");
    }
    int status = static_cast<int>(*(*parts)[0].asInteger());
    (status == 0 ? std::cout : std::cerr) << *(*parts)[1].asText();
    return status;
}

int Simctl::spawn(const Args& args) {
    TestbedDevice found = device(args);
    if (args.size() < 2) {
        fail(exitUsage, "usage: simctl spawn <device> <path to executable> [<argv 1> <argv 2> ...]");
    }
    // One check for every program below. log and defaults work on files and would otherwise
    // succeed on a device that is shut down.
    client(found, "spawn");
    Args tool(args.begin() + 2, args.end());
    // Only the last part of the path is compared, so "log" and "/usr/bin/log" both reach the
    // built-in version, even if the host has a program at that path.
    std::string name = fs::path(args[1]).filename().string();
    if (name == "log") {
        return logTool(found, tool);
    }
    if (name == "defaults") {
        return defaultsTool(found, tool);
    }
    if (name == "notifyutil") {
        if (tool.size() >= 2 && tool[0] == "-p") {
            call(found, "post a notification", TestbedCalls::Notify{tool[1]});
            return 0;
        }
        if (tool.size() >= 2 && tool[0] == "-g") {
            SimValue state = call(found, "read a notification state", TestbedCalls::NotifyGet{tool[1]});
            // Prints the name and the state, with "0" when the answer holds no text.
            std::cout << tool[1] << " " << (state.asText() ? *state.asText() : "0") << "\n";
            return 0;
        }
        if (tool.size() >= 3 && tool[0] == "-s") {
            call(found, "set a notification state", TestbedCalls::NotifySet{tool[1], tool[2]});
            return 0;
        }
        fail(exitUsage, "usage: notifyutil -p <name> | -g <name> | -s <name> <value>");
    }
    if (name == "launchctl") {
        if (!tool.empty() && tool[0] == "list") {
            SimValue listing = call(found, "list services", TestbedCalls::LaunchctlList{});
            std::cout << (listing.asText() ? *listing.asText() : "");
            return 0;
        }
        if (tool.size() >= 2 && tool[0] == "kickstart") {
            // The service is the last argument, so flags before it are passed over: "kickstart -k
            // system/com.example.service" restarts that service. A bare "kickstart" falls through
            // to launchdTool.
            call(found, "restart a service", TestbedCalls::Kickstart{tool.back()});
            return 0;
        }
        return launchdTool(found, tool);
    }
    // Reached only by names without a built-in version. The path must be absolute and lead to an
    // executable regular file; nothing is searched for in PATH, so a bare name ends in the failure
    // below.
    if (args[1].starts_with("/") && fs::is_regular_file(args[1]) && ::access(args[1].c_str(), X_OK) == 0) {
        return runInside(found, args[1], tool);
    }
    fail(exitFailed, "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=2):\n"
                     "The testbed simulator has no " +
                         args[1] + " to run.\nNo such file or directory");
}

} // namespace
} // namespace obrisk::testbed

int main(int argc, char** argv) {
    // A write to a closed pipe now fails with an error instead of ending the process, which "log
    // stream" needs in order to stop. An ignored signal stays ignored across execv, so programs
    // started from here inherit this.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string invoked = std::filesystem::path(argv[0]).filename().string();
    if (invoked == "xcrun") {
        // xcrun runs developer tools by name; the testbed has simctl and xcodebuild, and devicectl
        // beside them (the testbed iPhone's device tool, or the one OBRISK_DEVICECTL names).
        while (!args.empty() && args[0].starts_with("-")) {
            args.erase(args.begin());
        }
        if (!args.empty() && args[0] == "devicectl") {
            const char* named = std::getenv("OBRISK_DEVICECTL");
            std::error_code error;
            // Without the variable, the tool is looked for beside the running executable.
            // /proc/self/exe gives that file's real location even when it was started through a
            // link named xcrun, where argv[0] would lead to the link's folder.
            const std::string tool =
                named && *named ? std::string(named)
                                : (std::filesystem::read_symlink("/proc/self/exe", error).parent_path() /
                                   "testbed-devicectl")
                                      .string();
            std::vector<char*> argvOut{const_cast<char*>(tool.c_str())};
            // Starts at 1 because the tool's path takes the place of "devicectl" as the program
            // name.
            for (std::size_t i = 1; i < args.size(); ++i) {
                argvOut.push_back(args[i].data());
            }
            argvOut.push_back(nullptr);
            ::execv(tool.c_str(), argvOut.data());
            // Runs only when execv failed, since on success this process has become the other
            // tool; errno still describes that failure.
            std::cerr << "xcrun: error: unable to run devicectl at " << tool << ": " << std::strerror(errno)
                      << "\n";
            return 72;
        }
        if (!args.empty() && args[0] == "xcodebuild") {
            return obrisk::testbed::runXcodeBuild({args.begin() + 1, args.end()}, std::cout, std::cerr);
        }
        if (args.empty() || args[0] != "simctl") {
            std::cerr << "xcrun: error: unable to find utility \"" << (args.empty() ? std::string() : args[0])
                      << "\", not a developer tool or in PATH\n";
            return 72;
        }
        // With the tool's name gone, the arguments look the same as for a direct call of simctl,
        // and the code below needs no second case.
        args.erase(args.begin());
    }
    if (invoked == "launchctl") {
        // The runtime's launchctl, run inside a device: the device and its set come from the
        // environment the spawn gave.
        const char* udid = std::getenv("SIMULATOR_UDID");
        const char* set = std::getenv("TESTBED_SIMULATOR_SET");
        // runInside() sets both variables, so a program started by spawn finds its own device
        // here. The set has to be given too, because the device may live outside the default
        // folder.
        if (!udid || !set) {
            std::cerr << "launchctl: not inside a testbed device\n";
            return 64;
        }
        try {
            return obrisk::testbed::Simctl(set).launchctlInside(udid, args);
        } catch (const obrisk::testbed::Failure& failure) {
            std::cerr << failure.message << "\n";
            return failure.status;
        }
    }
    std::filesystem::path setFolder = obrisk::TestbedDeviceSet::defaultFolder();
    // Recognised only as the first argument. "--set /tmp/s list devices" opens /tmp/s and leaves
    // "list devices" for run(), which expects the subcommand at index 0.
    if (args.size() >= 2 && args[0] == "--set") {
        setFolder = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    try {
        return obrisk::testbed::Simctl(setFolder).run(args);
    } catch (const obrisk::testbed::Failure& failure) {
        std::cerr << failure.message << "\n";
        return failure.status;
    } catch (const std::exception& error) {
        // Catches what no method translated into a Failure, such as a filesystem error, so that it
        // ends in a message and status 1 instead of an abort.
        std::cerr << error.what() << "\n";
        return 1;
    }
}
