/*
 * Answers the calls that reach a running device by acting on the phone, the app processes, launchd
 * or the small state kept in this object. The public answer picks the private overload for the
 * request's type, and the result pairs a value with an optional error text. Calls that replace or
 * remove an app also end its process and refresh the phone, so the three views of it agree. The
 * simulated location, privacy choices, notify states and debug options live in memory here and go
 * when the object does.
 */
#include "DaemonCalls.h"

#include "DaemonApps.h"
#include "TestbedApps.h"
#include "TestbedLaunchd.h"
#include "TestbedWebInspector.h"
#include "phone/Phone.h"

#include <cmath>
#include <functional>
#include <map>

#include <unistd.h>

namespace obrisk::testbed {

// A request type needs an overload of its own, since one without it could convert back to the
// variant and land here again.
SimCallResult DaemonCalls::answer(const TestbedCall& call) {
    return std::visit([&](const auto& request) { return answer(request); }, call);
}

namespace {

constexpr std::uint32_t daemonWorkspacePort = 1;
constexpr std::uint32_t daemonDigitizerPort = 2;

// Turns the tree into one flat list in which parents name their children by index. A root with
// children A and B, where A has a child C, becomes root 0, A 1, C 2, B 3; the root's children are
// then [1, 3] and A's are [2].
SimValue daemonElements(const PhoneElement& root) {
    SimValue::List flat;
    // Pre-order, children as indices into the same list.
    std::function<std::int64_t(const PhoneElement&)> add = [&](const PhoneElement& element) -> std::int64_t {
        auto index = static_cast<std::int64_t>(flat.size());
        // Takes the element's place before its children are added, so a parent comes before its
        // descendants and the root is at 0.
        flat.emplace_back();
        SimValue::List children;
        for (const auto& child : element.children) {
            children.emplace_back(add(child));
        }
        SimValue::Dictionary entry{
            {"automation", SimValue(element.automation)},
            {"traits", SimValue(static_cast<std::int64_t>(element.traits))},
            {"frame",
             SimValue(SimValue::List{SimValue(element.frame.x), SimValue(element.frame.y),
                                     SimValue(element.frame.width), SimValue(element.frame.height)})},
            {"enabled", SimValue(element.enabled)},
            {"focused", SimValue(element.focused)},
            {"selected", SimValue(element.selected)},
            {"children", SimValue(std::move(children))},
        };
        for (const auto& [key, text] :
             {std::pair{"label", &element.label}, std::pair{"value", &element.value},
              std::pair{"identifier", &element.identifier}, std::pair{"className", &element.className}}) {
            // A text that is not set gets no key, so a reader can tell it from one that is set but
            // empty.
            if (*text) {
                entry.emplace_back(key, SimValue(**text));
            }
        }
        // Written by index, not through a reference kept from above, because adding the children
        // may have moved the list's entries.
        flat[static_cast<std::size_t>(index)] = SimValue(std::move(entry));
        return index;
    };
    add(root);
    return SimValue(std::move(flat));
}

SimCallResult daemonOK() {
    return {SimValue(true), std::nullopt};
}

// A refusal still carries a value, false, beside its reason; the calls that answer with data give
// an empty value with their error instead.
SimCallResult daemonRefusal(std::string reason) {
    return {SimValue(false), std::move(reason)};
}

} // namespace

// ---- the runtime's own methods ----

SimCallResult DaemonCalls::answer(const TestbedCalls::Lookup& call) {
    if (call.service == "PurpleWorkspacePort") {
        return {SimValue(std::int64_t{daemonWorkspacePort}), std::nullopt};
    }
    if (call.service == "com.apple.coredevice.feature.remote.hid.digitizer") {
        return {SimValue(std::int64_t{daemonDigitizerPort}), std::nullopt};
    }
    // An unknown service is no error: the answer is port 0, which neither known service uses.
    return {SimValue(0), std::nullopt};
}

// The name falls back to the display name when the bundle has none. The version and build keys are
// present only when the app has them, so readers must allow for their absence.
SimValue::Dictionary DaemonCalls::appProperties(const TestbedApp& app) {
    SimValue::Dictionary properties{
        {"CFBundleIdentifier", SimValue(app.bundleID)},
        {"CFBundleDisplayName", SimValue(app.displayName)},
        {"CFBundleName", SimValue(app.bundleName.empty() ? app.displayName : app.bundleName)},
        {"CFBundleExecutable", SimValue(app.executable)},
        {"ApplicationType", SimValue(app.isSystem ? "System" : "User")},
        {"Path", SimValue(app.bundlePath.string())},
        {"DataContainer", SimValue(apps_.installed().dataContainer(app.bundleID).string())},
    };
    if (!app.version.empty()) {
        properties.emplace_back("CFBundleShortVersionString", SimValue(app.version));
    }
    if (!app.build.empty()) {
        properties.emplace_back("CFBundleVersion", SimValue(app.build));
    }
    return properties;
}

SimCallResult DaemonCalls::answer(const TestbedCalls::InstalledApps&) {
    // Keyed by bundle ID, system apps included, unlike the list that refresh gives the phone.
    SimValue::Dictionary table;
    for (const auto& app : apps_.installed().all()) {
        table.emplace_back(app.bundleID, SimValue(appProperties(app)));
    }
    return {SimValue(std::move(table)), std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::ApplicationProperties& call) {
    for (const auto& app : apps_.installed().all()) {
        if (app.bundleID == call.bundleID) {
            return {SimValue(appProperties(app)), std::nullopt};
        }
    }
    return {SimValue(), "No app with the bundle ID " + call.bundleID + " is installed."};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::OpenURL& call) {
    if (phone_.openURL(call.url)) {
        // Asked after the phone has opened the URL, because that decides which app is in front.
        // The page is passed to the inspector only when Safari is, and the URL counts as opened
        // even without an inspector.
        if (webInspector_ && phone_.frontmost() && phone_.frontmost()->bundleID == "com.apple.mobilesafari") {
            webInspector_->openInSafari(call.url);
        }
        return daemonOK();
    }
    return daemonRefusal("The operation couldn’t be completed. No app handles " + call.url + ".");
}

SimCallResult DaemonCalls::answer(const TestbedCalls::SetLocation& call) {
    // The limits themselves are allowed: latitude 90 and longitude -180 pass, 90.5 is refused. A
    // refusal leaves the earlier location in place.
    if (std::fabs(call.latitude) > 90 || std::fabs(call.longitude) > 180) {
        return daemonRefusal("The coordinates are out of range.");
    }
    location_ = std::make_pair(call.latitude, call.longitude);
    apps_.log("", "Simulated location_ set");
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::ClearLocation&) {
    // SimulatedLocation then answers with an empty value and no error, as it does before a
    // location is first set.
    location_.reset();
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::SetInterfaceStyle& call) {
    // 1 is light and 2 is dark; another number is refused before the phone changes.
    if (call.style != 1 && call.style != 2) {
        return daemonRefusal("Unknown interface style.");
    }
    phone_.setAppearance(call.style == 2 ? PhoneAppearance::dark : PhoneAppearance::light);
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::SetPrivacy& call) {
    // The key is the service, a space and the bundle ID. The reset in the Privacy call matches on
    // both ends of it, so the two must build it alike.
    privacy_[call.service + " " + call.bundleID] = call.granted;
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::SetDebugOption& call) {
    debugOptions_[call.option] = call.enabled;
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::AccessibilitySnapshot& call) {
    // Until accessibility is loaded, by the constructor's flag or by EnableAccessibility, the
    // snapshot is an empty value without an error. A missing element tree gives the same answer.
    if (!accessibilityLoaded_) {
        return {SimValue(), std::nullopt};
    }
    std::optional<int> pid;
    if (call.pid) {
        pid = static_cast<int>(*call.pid);
    }
    auto tree = phone_.elementTree(pid);
    if (!tree) {
        return {SimValue(), std::nullopt};
    }
    // With a process id, this name stays when no running app has that id. Without one, the app in
    // front supplies both the name and the id.
    std::string bundle = "com.apple.springboard";
    int owner = pid.value_or(0);
    if (!pid) {
        auto front = phone_.frontmost();
        bundle = front->bundleID;
        owner = front->pid;
    } else {
        for (const auto& running : phone_.running()) {
            if (running.pid == *pid) {
                bundle = running.bundleID;
            }
        }
    }
    return {SimValue(SimValue::Dictionary{{"bundle", SimValue(bundle)},
                                          {"pid", SimValue(std::int64_t{owner})},
                                          {"elements", daemonElements(*tree)}}),
            std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::EnableAccessibility&) {
    accessibilityLoaded_ = true;
    return daemonOK();
}

// ---- what the simctl stand-in and the tests ask of a running device ----

SimCallResult DaemonCalls::answer(const TestbedCalls::SimulatedLocation&) {
    if (!location_) {
        return {SimValue(), std::nullopt};
    }
    return {SimValue(SimValue::List{SimValue(location_->first), SimValue(location_->second)}), std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Launch& call) {
    // Checked apart from the start, since spawn gives 0 both for an app that is not installed and
    // for one that fails to start.
    if (!apps_.installed().find(call.bundleID)) {
        return {SimValue(), "The application “" + call.bundleID + "” is not installed."};
    }
    // end returns only once the old process is out of the maps, so spawn starts a new one. Without
    // a restart a running app keeps its process, and the call's arguments and environment have no
    // effect on it.
    if (call.restart) {
        apps_.end(call.bundleID);
    }
    std::map<std::string, std::string> environment(call.environment.begin(), call.environment.end());
    int pid = apps_.spawn(call.bundleID, call.arguments, environment);
    if (pid <= 0) {
        return {SimValue(), "The application “" + call.bundleID + "” couldn’t be launched."};
    }
    // The phone hears of the app only once there is a process id to give it.
    phone_.appStarted(call.bundleID, pid, true);
    return {SimValue(std::int64_t{pid}), std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Terminate& call) {
    // end does nothing for an app that is not running, so the caller is told here.
    if (!apps_.running(call.bundleID)) {
        return {SimValue(), "found nothing to terminate"};
    }
    apps_.end(call.bundleID);
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Install& call) {
    try {
        // Installing comes first because the bundle ID is known only from its result. A process
        // from before is then ended, so the next launch starts afresh, and the phone gets the new
        // list. If the install throws, the running app is left alone and the exception's text
        // becomes the error.
        TestbedApp installed = apps_.installed().install(call.path);
        apps_.end(installed.bundleID);
        apps_.refresh();
        apps_.log("", "Installed " + installed.bundleID);
        return {SimValue(installed.bundleID), std::nullopt};
    } catch (const std::exception& error) {
        return {SimValue(), error.what()};
    }
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Uninstall& call) {
    // The process ends before its app is removed; for an app that is not running this does
    // nothing. The answer is whether uninstall removed something, and false comes without an error
    // text.
    apps_.end(call.bundleID);
    bool removed = apps_.installed().uninstall(call.bundleID);
    apps_.refresh();
    return {SimValue(removed), std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Pasteboard&) {
    return {SimValue(phone_.pasteboard()), std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::SetPasteboard& call) {
    phone_.setPasteboard(call.text);
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::StatusBar& call) {
    // Keeps a field that was not given as not given, so it does not turn into a 0 such as an empty
    // battery.
    auto narrow = [](std::optional<std::int64_t> value) {
        return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
    };
    PhoneStatusBar bar{.time = call.time,
                       .batteryPercent = narrow(call.batteryLevel),
                       .charging = call.charging,
                       .wifiBars = narrow(call.wifiBars),
                       .cellBars = narrow(call.cellularBars),
                       .operatorName = call.operatorName,
                       .dataNetwork = call.dataNetwork};
    phone_.setStatusBar(bar);
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::ClearStatusBar&) {
    phone_.clearStatusBar();
    return daemonOK();
}

// Reads and writes through one call: without a value it only reports the setting, with one it sets
// it first. The answer is read back from the phone, so it shows the state after the change.
SimCallResult DaemonCalls::answer(const TestbedCalls::Interface& call) {
    const std::string value = call.value.value_or("");
    if (call.option == "appearance") {
        if (call.value) {
            // An unknown value is turned down before the phone is touched, so the old appearance
            // stays.
            if (value != "light" && value != "dark") {
                return {SimValue(), "Unknown appearance " + value + "."};
            }
            phone_.setAppearance(value == "dark" ? PhoneAppearance::dark : PhoneAppearance::light);
        }
        return {SimValue(phone_.appearance() == PhoneAppearance::dark ? "dark" : "light"), std::nullopt};
    }
    if (call.option == "content_size") {
        if (call.value) {
            // No list of sizes is checked here; the text goes to the phone as given.
            phone_.setContentSize(value);
        }
        return {SimValue(phone_.contentSize()), std::nullopt};
    }
    if (call.option == "increase_contrast") {
        if (call.value) {
            if (value != "enabled" && value != "disabled") {
                return {SimValue(), "Unknown contrast setting " + value + "."};
            }
            phone_.setIncreaseContrast(value == "enabled");
        }
        return {SimValue(phone_.increaseContrast() ? "enabled" : "disabled"), std::nullopt};
    }
    return {SimValue(), "Unknown option " + call.option + "."};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Push& call) {
    phone_.postNotification({call.bundleID, call.title, call.subtitle, call.body});
    apps_.log(call.bundleID, "Received a notification");
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Notify& call) {
    // Of the names posted, only this one acts on the phone. The others are just logged, and
    // notifyStates_ is not changed by a post.
    if (call.name == "com.apple.UIKit.SimulatorShake") {
        phone_.shake();
    }
    apps_.log("", "Posted " + call.name);
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::NotifyGet& call) {
    auto found = notifyStates_.find(call.name);
    // A name that has not been set reads as "0", so callers need no case for a missing state.
    return {SimValue(found == notifyStates_.end() ? std::string("0") : found->second), std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::NotifySet& call) {
    notifyStates_[call.name] = call.state;
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Launchd& call) {
    // launchd is handed the process listing as text, made anew for this call so that it shows the
    // apps running now.
    SimCallResult listing = answer(TestbedCalls::LaunchctlList{});
    TestbedLaunchd::Reply reply =
        launchd_.run(call.words, listing.result.asText() ? *listing.result.asText() : "");
    // The command's status travels in the value beside its output; a command that fails is still
    // an answered call, without an error text.
    return {SimValue(SimValue::List{SimValue(reply.status), SimValue(reply.output)}), std::nullopt};
}

// Rows are tab-separated under a header. This process stands as SpringBoard with its own id,
// backboardd has "-" for no process id, and the running apps follow in bundle ID order.
SimCallResult DaemonCalls::answer(const TestbedCalls::LaunchctlList&) {
    std::string listing = "PID\tStatus\tLabel\n";
    listing += std::to_string(::getpid()) + "\t0\tcom.apple.SpringBoard\n";
    listing += "-\t0\tcom.apple.backboardd\n";
    for (const auto& [bundle, pid] : apps_.pids()) {
        listing += std::to_string(pid) + "\t0\tUIKitApplication:" + bundle + "[" +
                   std::to_string(pid % 0xffff) + "]\n";
    }
    return {SimValue(listing), std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Kickstart& call) {
    // Restarting the input service drops every touch in progress and closes the running apps.
    apps_.endAll();
    // The restarted service counts as inactive until a NotifySet changes this state, so a
    // NotifyGet after the restart reads "0".
    notifyStates_["com.apple.coredevice.dtuhidd.active"] = "0";
    apps_.log("", "Restarted " + call.label);
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Privacy& call) {
    if (call.action == "reset") {
        for (auto it = privacy_.begin(); it != privacy_.end();) {
            // "all" matches every service and an empty bundle ID every app. The space belongs to
            // the match: resetting "photos" removes "photos com.example.a" but leaves "photos-add
            // com.example.a".
            bool matches = (call.service == "all" || it->first.starts_with(call.service + " ")) &&
                           (call.bundleID.empty() || it->first.ends_with(" " + call.bundleID));
            // erase gives the iterator after the removed entry; stepping on from the erased one
            // would be invalid.
            it = matches ? privacy_.erase(it) : std::next(it);
        }
    } else {
        // An action other than "reset" is stored for the pair, as true for "grant" and false for
        // the rest.
        privacy_[call.service + " " + call.bundleID] = call.action == "grant";
    }
    return daemonOK();
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Frontmost&) {
    auto front = phone_.frontmost();
    return {SimValue(SimValue::Dictionary{{"bundle", SimValue(front->bundleID)},
                                          {"pid", SimValue(std::int64_t{front->pid})}}),
            std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::WebInspectorSocket&) {
    // The pointer is null when the inspector could not start. Here that is an error, since there
    // is no path to give, while OpenURL just leaves the page out.
    if (!webInspector_) {
        return {SimValue(), "The web inspector is not running."};
    }
    return {SimValue(webInspector_->socketPath().string()), std::nullopt};
}

SimCallResult DaemonCalls::answer(const TestbedCalls::Shutdown&) {
    // Runs before the answer is returned, so the callback has to arrange the stop for later and
    // not tear this object down at once.
    shutdown_();
    return daemonOK();
}

} // namespace obrisk::testbed
