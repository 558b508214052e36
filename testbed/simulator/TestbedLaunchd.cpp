/*
 * Imitates launchctl against two in-memory tables of jobs, one for the system domain and one for
 * the user domain. Construction fills them from the runtime's job files, leaving out those the
 * override store disables; run() then hands each command to the method for its verb, which answers
 * with a status and text. Loading and removing jobs change only the tables and last as long as the
 * object, while enable and disable change only the store file. An override therefore affects later
 * loading, not a job already registered.
 */
#include "TestbedLaunchd.h"

#include "Platform/PropertyList.h"
#include "TestbedBoot.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace obrisk::testbed {
namespace fs = std::filesystem;

namespace tblaunchd {

// A file that cannot be opened gives an empty string, the same as an empty file; callers treat
// both as nothing there.
std::string fileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The label a job file declares, or empty.
std::string declaredLabel(const fs::path& path) {
    // A file that does not parse, is not a dictionary, or has no string label gives an empty
    // label, which callers take as "not a job".
    std::optional<PropertyList> job = parsePropertyList(fileBytes(path));
    const PropertyList* label = job && job->isDictionary() ? job->find("Label") : nullptr;
    return label && label->isString() ? label->text() : std::string();
}

// The map's order makes the rows come out sorted by label, whatever order they were added in.
std::string serviceRows(const std::map<std::string, std::string>& labels) {
    std::string rows;
    for (const auto& [label, line] : labels) {
        rows += line;
    }
    return rows;
}

} // namespace tblaunchd

fs::path TestbedLaunchd::runtimeRoot() {
    return TestbedHarness::developerFolder() / "Runtimes" / "iOS-27-2" / "RuntimeRoot";
}

const std::map<std::string, std::string>& TestbedLaunchd::runtimeXPCServices() {
    static const std::map<std::string, std::string> services{{"com.apple.Safari.History", "SafariShared"}};
    return services;
}

// The store is read once here, so overrides written later do not change which jobs this object
// registered at the start.
TestbedLaunchd::TestbedLaunchd(fs::path root, fs::path store, pid_t launchdPID)
    : root_(std::move(root)), store_(std::move(store)), launchdPID_(launchdPID) {
    std::map<std::string, bool> overrides = readStore();
    for (auto [folder, domain] : {std::pair{"LaunchDaemons", &system_}, std::pair{"LaunchAgents", &user_}}) {
        std::error_code error;
        // With the error code, a folder that is missing leaves its domain empty instead of
        // throwing.
        for (const auto& entry : fs::directory_iterator(root_ / "System" / "Library" / folder, error)) {
            if (entry.path().extension() != ".plist") {
                continue;
            }
            std::string label = tblaunchd::declaredLabel(entry.path());
            auto override = overrides.find(label);
            // Only an override that says disabled keeps a job out; an entry set to false counts
            // the same as no entry.
            if (!label.empty() && (override == overrides.end() || !override->second)) {
                (*domain)[label] = Job{entry.path().string(), false};
            }
        }
    }
    // These are registered without consulting the store or checking that the bundle exists.
    for (const auto& [label, framework] : runtimeXPCServices()) {
        fs::path bundle = root_ / "System" / "Library" / "PrivateFrameworks" / (framework + ".framework") /
                          "XPCServices" / (label + ".xpc");
        system_[label] = Job{bundle.string(), true};
    }
}

// For effective user id 501 this is "user/501".
std::string TestbedLaunchd::userDomain() const {
    return "user/" + std::to_string(::geteuid());
}

// Matches whole domain names only, so callers must split off a service label first. Null means a
// domain this device does not have, including another user's.
TestbedLaunchd::Domain* TestbedLaunchd::domain(const std::string& name) {
    if (name == "system") {
        return &system_;
    }
    return name == userDomain() ? &user_ : nullptr;
}

// In the result, true means disabled. A missing, empty or malformed store counts as no overrides,
// and entries that are not booleans are skipped.
std::map<std::string, bool> TestbedLaunchd::readStore() const {
    std::map<std::string, bool> overrides;
    std::string bytes = tblaunchd::fileBytes(store_);
    std::optional<PropertyList> store = bytes.empty() ? std::nullopt : parsePropertyList(bytes);
    if (store && store->isDictionary()) {
        for (const auto& [label, value] : store->entries()) {
            if (value.type() == PropertyList::Type::boolean) {
                overrides[label] = value.booleanValue();
            }
        }
    }
    return overrides;
}

// Replaces the whole store with the given map, so callers must start from readStore() to keep the
// other labels' overrides.
void TestbedLaunchd::writeStore(const std::map<std::string, bool>& overrides) const {
    std::vector<std::pair<std::string, PropertyList>> entries;
    for (const auto& [label, disabled] : overrides) {
        entries.emplace_back(label, PropertyList::boolean(disabled));
    }
    // The new contents go to a neighbouring file that is then renamed over the store, so a reader
    // opens either the old file or the new one, not a half-written one.
    fs::path next = store_;
    next += ".new";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream file(next, std::ios::binary | std::ios::trunc);
        file << writeXMLPropertyList(PropertyList::dictionary(std::move(entries)));
    }
    fs::rename(next, store_);
}

// Reads the file directly rather than any object's state, which is why it can be static. Labels
// that were enabled explicitly are listed too, as "enabled".
std::string TestbedLaunchd::printDisabled(const fs::path& store) {
    std::string bytes = tblaunchd::fileBytes(store);
    std::optional<PropertyList> list = bytes.empty() ? std::nullopt : parsePropertyList(bytes);
    std::string rows;
    if (list && list->isDictionary()) {
        for (const auto& [label, value] : list->entries()) {
            if (value.type() == PropertyList::Type::boolean) {
                rows += "\t\"" + label + "\" => " + (value.booleanValue() ? "disabled" : "enabled") + "\n";
            }
        }
    }
    return rows.empty() ? "disabled services = (no disabled services)\n"
                        : "disabled services = {\n" + rows + "}\n";
}

// Argument counts are part of the match: a known verb with the wrong number of arguments ends in
// the same status 64 as an unknown one.
TestbedLaunchd::Reply TestbedLaunchd::run(const std::vector<std::string>& arguments,
                                          const std::string& ownRows) {
    const std::string verb = arguments.empty() ? std::string() : arguments[0];
    if (verb == "print" && arguments.size() == 2) {
        return print(arguments[1], ownRows);
    }
    if (verb == "print-disabled" && arguments.size() == 2 && arguments[1] == "system") {
        return {0, printDisabled(store_)};
    }
    if ((verb == "enable" || verb == "disable") && arguments.size() == 2) {
        return setOverride(verb, arguments[1]);
    }
    if (verb == "bootout" && arguments.size() >= 2) {
        return bootout(arguments);
    }
    if (verb == "bootstrap" && arguments.size() >= 3) {
        return bootstrap(arguments);
    }
    return {64, "Unrecognized launchctl command.\n"};
}

TestbedLaunchd::Reply TestbedLaunchd::print(const std::string& target, const std::string& ownRows) {
    std::string name = target, label;
    // Splits "system/com.apple.searchd" into domain "system" and label "com.apple.searchd"; 7 is
    // the length of "system/". A target without a label leaves it empty and lists the whole
    // domain.
    if (target.starts_with("system/")) {
        name = "system";
        label = target.substr(7);
    } else if (target.starts_with(userDomain() + "/")) {
        name = userDomain();
        label = target.substr(name.size() + 1);
    }
    Domain* found = domain(name);
    if (!found) {
        return {113, "Could not find domain for " + target + "\n"};
    }
    if (!label.empty()) {
        auto job = found->find(label);
        if (job == found->end()) {
            return {113, "Could not find service \"" + label + "\" in domain for port\n"};
        }
        return {0, target + " = {\n\tactive count = 0\n\tpath = " + job->second.path + "\n\ttype = " +
                       (job->second.xpc    ? "XPCService"
                        : name == "system" ? "LaunchDaemon"
                                           : "LaunchAgent") +
                       "\n\tstate = not running\n\tbundle id = " + label + "\n}\n"};
    }
    // The daemon's own rows first (the heading of its listing dropped), then the runtime's jobs.
    std::map<std::string, std::string> rows;
    if (name == "system") {
        std::istringstream lines(ownRows);
        std::string line;
        // Takes the heading line off before the rows are read.
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string pid, status, own;
            // Lines with fewer than three fields are ignored. A row "-\t0\tcom.example" becomes
            // "0\t0\tcom.example" behind two tabs, since a job without a process is shown with pid
            // 0.
            if (fields >> pid >> status >> own) {
                rows[own] =
                    "\t\t" + (pid == "-" ? std::string("0") : pid) + "\t" + status + "\t" + own + "\n";
            }
        }
    }
    for (const auto& [job, unused] : *found) {
        // emplace does not replace an existing key, so when the daemon already reported this
        // label, its row with the real pid and status wins over the idle one.
        rows.emplace(job, "\t\t0\t-\t" + job + "\n");
    }
    std::string head = name + " = {\n\ttype = " + (name == "system" ? "system" : "user") + "\n";
    if (name == "system") {
        head += "\tcreator = launchd_sim[" + std::to_string(launchdPID_) + "]\n";
    }
    return {0, head + "\tservices = {\n" + tblaunchd::serviceRows(rows) + "\t}\n}\n"};
}

// Accepts only system services with a non-empty label, and does not require the service to exist.
TestbedLaunchd::Reply TestbedLaunchd::setOverride(const std::string& verb, const std::string& target) {
    if (!target.starts_with("system/") || target.size() == 7) {
        return {64, "Unrecognized target specifier.\n"};
    }
    std::map<std::string, bool> overrides = readStore();
    // Enabling stores false instead of erasing the entry, so the label still shows up in
    // print-disabled.
    overrides[target.substr(7)] = verb == "disable";
    writeStore(overrides);
    return {};
}

// Has two forms: with one target it removes a single service by label, and with more arguments it
// removes jobs by file.
TestbedLaunchd::Reply TestbedLaunchd::bootout(const std::vector<std::string>& arguments) {
    const std::string& target = arguments[1];
    if (arguments.size() == 2) {
        // Anything not starting with "system/" is tried as this user's domain, and the prefix test
        // below rejects it if that does not fit either.
        std::string name = target.starts_with("system/") ? "system" : userDomain();
        Domain* found = target.starts_with(name + "/") ? domain(name) : nullptr;
        if (!found) {
            return {64, "Unrecognized target specifier.\n"};
        }
        auto job = found->find(target.substr(name.size() + 1));
        if (job == found->end()) {
            return {113, "Boot-out failed: 113: Could not find specified service\n"};
        }
        // A framework's XPC service is found but refuses removal, so it stays in the table.
        if (job->second.xpc) {
            return {5, "Boot-out failed: 5: Input/output error\n"};
        }
        found->erase(job);
        return {};
    }
    // The named domain is only checked for validity here; it does not limit the search below.
    if (!domain(target)) {
        return {64, "Unrecognized target specifier.\n"};
    }
    // A job file removes its job from whichever domain runs it.
    Reply reply;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        bool removed = false;
        for (Domain* each : {&system_, &user_}) {
            for (auto job = each->begin(); job != each->end();) {
                // Paths are compared as plain text, so the argument must be spelled exactly as the
                // job was registered; another spelling of the same file does not match.
                if (!job->second.xpc && job->second.path == arguments[i]) {
                    // Erasing invalidates the iterator, so the loop goes on from the one erase
                    // returns and advances by itself only when nothing was removed.
                    job = each->erase(job);
                    removed = true;
                } else {
                    ++job;
                }
            }
        }
        if (!removed) {
            // One failing file does not stop the others, and a later success does not clear the
            // error: of three files with a bad second one, two are removed and the status is 5.
            reply = {5, "Boot-out failed: 5: Input/output error\n"};
        }
    }
    return reply;
}

// Loads each job file independently, with the same lasting error status as bootout by file.
TestbedLaunchd::Reply TestbedLaunchd::bootstrap(const std::vector<std::string>& arguments) {
    Domain* into = domain(arguments[1]);
    if (!into) {
        return {64, "Unrecognized target specifier.\n"};
    }
    // Read afresh for each command, so a service enabled just before can be loaded now.
    std::map<std::string, bool> overrides = readStore();
    Reply reply;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        std::string label = tblaunchd::declaredLabel(arguments[i]);
        auto override = overrides.find(label);
        bool disabled = override != overrides.end() && override->second;
        // A label already present in either domain is refused, so loading cannot replace a job or
        // register it a second time in the other domain.
        if (label.empty() || disabled || system_.contains(label) || user_.contains(label)) {
            reply = {5, "Bootstrap failed: 5: Input/output error\n"};
            continue;
        }
        (*into)[label] = Job{arguments[i], false};
    }
    return reply;
}

} // namespace obrisk::testbed
