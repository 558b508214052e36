// System services of the testbed Android device that reach apps, answering as a phone's do:
// notifications posted from the shell (cmd notification post: shown on the phone under the shell's
// name, replaced by a later post under the same tag, listed by their keys), broadcasts to an app
// (a running app logs what it received), and apps' launcher shortcuts (cmd shortcut
// get-shortcuts lists the shortcuts an app's manifest declares; am start with a shortcut's action
// runs it), and the settings app's pages (am start -a android.settings.<page>).

#include "AdbAppServices.h"

#include "AdbCommandTable.h"
#include "AdbNames.h"
#include "AdbPhoneThread.h"
#include "AdbProcesses.h"

#include <algorithm>

namespace obrisk::testbed {

namespace {

// The shell's package and the id its notifications are posted with.
constexpr const char* adbShellPackage = "com.android.shell";
constexpr int adbShellNotificationID = 2020;
// What get-shortcuts' flags match: manifest, dynamic, pinned and cached shortcuts.
constexpr int adbMatchManifest = 1;
// The manifest bit is part of this mask (15 & 1 is 1), so get-shortcuts without --flags lists the
// manifest shortcuts.
constexpr int adbMatchAll = 0xF;

// A launcher shortcut's id on Android: its type without the package's own prefix.
std::string adbShortcutID(const std::string& type, const std::string& package) {
    // The dot belongs to the prefix: with package "local.shelf", "local.shelf.add" becomes "add",
    // while "local.shelfish.add" stays whole.
    return type.starts_with(package + ".") ? type.substr(package.size() + 1) : type;
}

} // namespace

// The handlers hold a plain pointer to this object, so it must outlive the table's use of them.
// `activities` answers only some forms of am and has to be added before the general am handler,
// which otherwise takes those forms first.
void AdbAppServices::addTo(AdbCommandTable& commands) {
    commands.addService("notification", adbAsk(this, &AdbAppServices::notification));
    commands.add("am", adbAsk(this, &AdbAppServices::activities));
    commands.addService("shortcut", adbAsk(this, &AdbAppServices::shortcuts));
}

void AdbAppServices::removeShellNotification(const std::string& tag) {
    {
        // The lock covers the list alone and is released before the phone is asked, so `mutex_` is
        // not held during the phone's work.
        std::lock_guard lock(mutex_);
        std::erase_if(notifications_, [&](const PostedNotification& posted) { return posted.tag == tag; });
    }
    phone_.onPhone([tag](Phone& shown) { shown.removeNotification(adbShellPackage, tag); });
}

// Words 0 and 1 are "cmd" and "notification", so the verb is word 2 and its options begin at word
// 3. An unknown verb is answered with 255 instead of being passed on, so a later handler of this
// service is not asked about it.
std::optional<int> AdbAppServices::notification(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    const std::string verb = arg(2);
    if (verb == "post" || verb == "notify") {
        PostedNotification posted;
        std::size_t at = 3;
        // Options end at the first word without a leading "-". For "cmd notification post -t Tea
        // shop Ready" the title is word 4, `at` stops at 5, and the two words left are the tag
        // "shop" and the text "Ready".
        for (; at < args.size() && args[at].starts_with("-"); ++at) {
            const std::string& option = args[at];
            // An option that takes a value matches only when a word follows it; as the last word
            // it falls through to the unknown option error.
            if ((option == "-t" || option == "--title") && at + 1 < args.size()) {
                posted.title = args[++at];
            } else if ((option == "-S" || option == "--style") && at + 1 < args.size()) {
                posted.style = args[++at];
                static const std::vector<std::string> styles{"bigtext", "bigpicture", "inbox", "messaging",
                                                             "media"};
                // The style is checked while the options are read, so an unknown one ends the
                // command before anything is stored or shown.
                if (std::find(styles.begin(), styles.end(), posted.style) == styles.end()) {
                    return adbServiceException(
                        io, verb,
                        "java.lang.IllegalArgumentException: unrecognized notification "
                        "style: " +
                            posted.style);
                }
            } else if ((option == "-i" || option == "--icon" || option == "-I" || option == "--large-icon") &&
                       at + 1 < args.size()) {
                // The icon's value is stepped over, or it would be taken for the tag.
                ++at;
            } else if (option != "-v" && option != "--verbose") {
                return adbServiceException(io, verb,
                                           "java.lang.IllegalArgumentException: unknown option: " + option);
            }
        }
        // Exactly the tag and the text must be left, so a text of several words has to arrive as
        // one argument.
        if (at + 2 != args.size()) {
            io.out("usage: cmd notification post [flags] <tag> <text>\n");
            return 255;
        }
        posted.tag = args[at];
        posted.text = args[at + 1];
        {
            // Erasing and appending under one lock keeps at most one entry per tag for `list` to
            // see. A replaced notification moves to the end of the order.
            std::lock_guard lock(mutex_);
            std::erase_if(notifications_,
                          [&](const PostedNotification& earlier) { return earlier.tag == posted.tag; });
            notifications_.push_back(posted);
        }
        // The phone gets the package and tag that removeShellNotification later names to take the
        // notification back. The lambda carries its own copy of the post.
        phone_.onPhone([posted](Phone& shown) {
            shown.postNotification({.bundleID = adbShellPackage,
                                    .title = posted.title,
                                    .subtitle = {},
                                    .body = posted.text,
                                    .tag = posted.tag,
                                    .appName = "Shell"});
        });
        return 0;
    }
    if (verb == "list") {
        std::lock_guard lock(mutex_);
        for (const auto& posted : notifications_) {
            // The tag "shop" is listed as "0|com.android.shell|2020|shop|2000"; only the tag
            // differs between rows.
            io.out(std::string("0|") + adbShellPackage + "|" + std::to_string(adbShellNotificationID) + "|" +
                   posted.tag + "|2000\n");
        }
        return 0;
    }
    io.err("Unknown command: " + verb + "\n");
    return 255;
}

// Answers "broadcast", starts of settings pages and starts that match a shortcut. For the rest it
// returns nothing, which makes the command table ask the next am handler, so nothing may be
// printed before a form is known to be answered here.
std::optional<int> AdbAppServices::activities(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(1) == "broadcast") {
        // am broadcast [-a <action>] [-p <package>] [-n <component>] [--es|--ei|--ez|-e <key> <value>]...
        std::string action, package, component, shown;
        std::vector<std::pair<std::string, std::string>> extras;
        for (std::size_t i = 2; i < args.size(); ++i) {
            const std::string& option = args[i];
            if ((option == "-a" || option == "-p" || option == "-n") && i + 1 < args.size()) {
                (option == "-a" ? action : option == "-p" ? package : component) = args[++i];
            } else if ((option == "--es" || option == "--ei" || option == "--ez" || option == "-e") &&
                       i + 2 < args.size()) {
                // An extra takes two words after its option, and the loop's own step then moves
                // past the second. Values stay text whatever type the option names.
                extras.emplace_back(args[i + 1], args[i + 2]);
                i += 2;
            } else if (option == "--user" && i + 1 < args.size()) {
                ++i;
            } else {
                io.err("Error: Unknown option: " + option + "\n");
                return 255;
            }
        }
        // A component decides the package even when -p was given, in either order:
        // "local.shelf/.Receiver" gives "local.shelf", and a component without "/" is taken whole.
        if (!component.empty()) {
            package = component.substr(0, component.find('/'));
        }
        shown = (action.empty() ? "" : "act=" + action + " ") + "flg=0x400000" +
                (package.empty() ? "" : " pkg=" + package) + (extras.empty() ? "" : " (has extras)");
        io.out("Broadcasting: Intent { " + shown + " }\n");
        // An app that is running takes the broadcast and says what it got.
        bool running = !package.empty() && processes_.running(package);
        // A broadcast that names no package reaches no app's log, yet it still completes with
        // result=0, as does one to an app that is not running.
        if (running) {
            // With action TEA and the extras kind=green and count=2, the app logs "Received TEA:
            // kind=green, count=2".
            std::string received = "Received " + (action.empty() ? std::string("a broadcast") : action);
            for (std::size_t i = 0; i < extras.size(); ++i) {
                received += (i ? ", " : ": ") + extras[i].first + "=" + extras[i].second;
            }
            phone_.onPhone(
                [this, bundle = adbBundleOf(package), received](Phone&) { host_.log(bundle, received); });
        }
        io.out("Broadcast completed: result=0\n");
        return 0;
    }
    if (arg(1) == "start" || arg(1) == "start-activity") {
        // A start of an app's activity with one of its shortcuts' actions runs that shortcut, and a
        // settings page's action opens the settings app; any other start is the plain one.
        std::string action, component, data;
        // Unknown words are skipped, not refused, because the start may still belong to the next
        // handler. The bound leaves a following word for each option read here.
        for (std::size_t i = 2; i + 1 < args.size(); ++i) {
            if (args[i] == "-a") {
                action = args[++i];
            } else if (args[i] == "-n") {
                component = args[++i];
            } else if (args[i] == "-d") {
                data = args[++i];
            }
        }
        static const std::vector<std::string> settingsPages{"android.settings.SETTINGS",
                                                            "android.settings.WIFI_SETTINGS",
                                                            "android.settings.BLUETOOTH_SETTINGS",
                                                            "android.settings.PRIVACY_SETTINGS",
                                                            "android.settings.ACCESSIBILITY_SETTINGS",
                                                            "android.settings.NOTIFICATION_SETTINGS",
                                                            "android.settings.APPLICATION_DETAILS_SETTINGS"};
        // Only a start without a component is taken as a settings page; one with a component goes
        // on to the shortcut check.
        if (component.empty() && action.starts_with("android.settings.")) {
            std::string intent = "act=" + action + (data.empty() ? "" : " dat=" + data);
            io.out("Starting: Intent { " + intent + " }\n");
            // The details page needs a "package:" address and the other pages must not have one,
            // so the two tests have to agree. WIFI_SETTINGS with "package:local.shelf" is refused,
            // and so is the details page without data.
            bool details = action == "android.settings.APPLICATION_DETAILS_SETTINGS";
            if (std::find(settingsPages.begin(), settingsPages.end(), action) == settingsPages.end() ||
                details != data.starts_with("package:")) {
                io.err("Error: Activity not started, unable to resolve Intent { " + intent + " }\n");
                return 1;
            }
            const std::string settings = adbBundleOf("com.android.settings");
            phone_.onPhone([this, settings](Phone& shown) {
                // 0 stands for "not running": a running settings app keeps its process id, and
                // only otherwise is a new process started.
                int pid = processes_.pidOf("com.android.settings").value_or(0);
                shown.appStarted(settings, pid ? pid : host_.startApp(settings), true);
            });
            return 0;
        }
        if (action.empty() || component.empty()) {
            return std::nullopt;
        }
        std::string bundle = adbBundleOf(component.substr(0, component.find('/')));
        // The list is held here as a local copy, which the iterator `app` points into until the
        // shortcut has been checked.
        auto apps = phone_.onPhone([](Phone& shown) { return shown.apps(); });
        auto app = std::find_if(apps.begin(), apps.end(),
                                [&](const PhoneAppInfo& info) { return info.bundleID == bundle; });
        // The test against the end comes first, since `app` may be dereferenced only when the app
        // was found. An action that is none of its shortcuts leaves the start to the next handler.
        if (app == apps.end() ||
            std::none_of(app->shortcuts.begin(), app->shortcuts.end(),
                         [&](const PhoneShortcut& shortcut) { return shortcut.type == action; })) {
            return std::nullopt;
        }
        io.out("Starting: Intent { act=" + action + " cmp=" + component + " }\n");
        // The "Starting" line is already out when the phone refuses the shortcut, so a failure
        // adds the error after it and ends with 1.
        if (!phone_.onPhone([bundle, action](Phone& shown) { return shown.runShortcut(bundle, action); })) {
            io.err("Error: Activity not started, unable to resolve Intent { act=" + action +
                   " cmp=" + component + " }\n");
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}

std::optional<int> AdbAppServices::shortcuts(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    const std::string verb = arg(2);
    if (verb != "get-shortcuts") {
        io.err("Unknown command: " + verb + "\n");
        return 255;
    }
    // get-shortcuts [--user <id>] [--flags <flags>] <package>
    int flags = adbMatchAll;
    std::string package;
    // Flags are read as a decimal number, and a word that is no number counts as 0, which lists
    // nothing. When several plain words are given, the last is the package.
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--user" && i + 1 < args.size()) {
            ++i;
        } else if (args[i] == "--flags" && i + 1 < args.size()) {
            flags = std::atoi(args[++i].c_str());
        } else if (args[i].starts_with("-")) {
            return adbServiceException(io, verb,
                                       "java.lang.IllegalArgumentException: Unknown option: " + args[i]);
        } else {
            package = args[i];
        }
    }
    // The verb has matched, so `args` has a last word to name: "get-shortcuts --user 0" complains
    // about the argument after "0".
    if (package.empty()) {
        return adbServiceException(
            io, verb, "java.lang.IllegalArgumentException: Argument expected after \"" + args.back() + "\"");
    }
    if (!(flags & adbMatchManifest)) {
        return 0; // the phone's apps have manifest shortcuts only
    }
    auto apps = phone_.onPhone([](Phone& shown) { return shown.apps(); });
    for (const auto& app : apps) {
        // Apps are known by bundle id, so each is mapped to its package name before comparing. A
        // package that no app has prints nothing and still returns 0.
        if (adbPackageOf(app.bundleID) != package) {
            continue;
        }
        for (const auto& shortcut : app.shortcuts) {
            // The id is shortened, but the intent's action keeps the full type, because
            // `activities` compares that with -a when the shortcut is started. The long label
            // appears only when there is a subtitle.
            io.out("ShortcutInfo {id=" + adbShortcutID(shortcut.type, package) +
                   ", flags=0x120 [Im|Man], packageName=" + package + ", activity=ComponentInfo{" + package +
                   "/" + package + ".MainActivity}, shortLabel=" + shortcut.title +
                   (shortcut.subtitle.empty() ? "" : ", longLabel=" + shortcut.subtitle) +
                   ", intents=[Intent { act=" + shortcut.type + " cmp=" + package +
                   "/.MainActivity }/null], rank=0}\n");
        }
    }
    return 0;
}

} // namespace obrisk::testbed
