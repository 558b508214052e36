/*
 * Keeps the phone's installed apps, process ids and waiting requests as files in one home folder,
 * holding only the built-in apps and a request counter in memory, so a call sees what another
 * process last wrote. The two JSON files are replaced whole: a change means reading the list,
 * editing it and saving all of it. Requests work differently, one file each, put in by request()
 * and used up by takeRequests() in name order. A missing or malformed JSON file reads as an empty
 * list, and a failed write comes back as false.
 */
#include "TestbedIPhoneApps.h"

#include "Platform/PropertyList.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

// The phone's own apps, as its home screen shows them.
const std::vector<TestbedIPhoneApp>& builtIns() {
    // The last field marks a system app, which bundleURL() places under /Applications instead of
    // the container folder.
    static const std::vector<TestbedIPhoneApp> apps{
        {"com.apple.Preferences", "Settings", "27.2", true},
        {"com.apple.mobilenotes", "Notes", "27.2", true},
        {"local.obrisk.testbed.Catalogue", "Catalogue", "1.0", true},
        {"local.obrisk.testbed.Alerts", "Alerts", "1.0", true},
        {"local.obrisk.testbed.Chatter", "Chatter", "1.0", true},
        {"com.apple.mobilesafari", "Safari", "27.2", true},
    };
    return apps;
}

// A file that is missing or does not parse gives a default value rather than an error. Callers
// check for an array or object before using it, so a new home folder needs no files prepared.
JSONValue readJSON(const fs::path& file) {
    auto text = readWholeFile(file);
    if (!text) {
        return {};
    }
    try {
        return JSONValue::parse(*text);
    } catch (const JSONParseError&) {
        return {};
    }
}

bool writeJSON(const fs::path& file, const JSONValue& value) {
    try {
        writeFileAtomically(file, value.encoded() + "\n");
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// An absent key and a value that is not a string both read as empty, so callers need only one
// test.
std::string text(const JSONValue& object, const char* key) {
    const JSONValue* value = object[key];
    return value && value->asString() ? *value->asString() : std::string();
}

std::string plistText(const PropertyList& list, const char* key) {
    const PropertyList* value = list.find(key);
    return value && value->isString() ? value->text() : std::string();
}

} // namespace

std::vector<TestbedIPhoneApp> TestbedIPhoneApps::installed(const fs::path& home) {
    std::vector<TestbedIPhoneApp> apps;
    JSONValue list = readJSON(home / "apps.json");
    if (!list.asArray()) {
        return apps;
    }
    for (const JSONValue& entry : *list.asArray()) {
        TestbedIPhoneApp app{text(entry, "bundleID"), text(entry, "name"), text(entry, "version"), false};
        // An entry without a bundle id is dropped, while a missing name or version just stays
        // empty.
        if (!app.bundleID.empty()) {
            apps.push_back(std::move(app));
        }
    }
    return apps;
}

std::vector<TestbedIPhoneApp> TestbedIPhoneApps::all(const fs::path& home) {
    std::vector<TestbedIPhoneApp> apps = builtIns();
    for (auto& app : installed(home)) {
        apps.push_back(std::move(app));
    }
    return apps;
}

// isSystem is not stored, and installed() reads every app back with it false. Pass only the
// installed apps: saving the result of all() would write the built-ins too, and all() would then
// list them twice.
bool TestbedIPhoneApps::saveInstalled(const fs::path& home, const std::vector<TestbedIPhoneApp>& apps) {
    JSONArray list;
    for (const auto& app : apps) {
        list.push_back(
            JSONValue::object({{"bundleID", app.bundleID}, {"name", app.name}, {"version", app.version}}));
    }
    return writeJSON(home / "apps.json", JSONValue(list));
}

std::optional<TestbedIPhoneApp> TestbedIPhoneApps::readBundle(const fs::path& app) {
    auto bytes = readWholeFile(app / "Info.plist");
    auto list = bytes ? parsePropertyList(*bytes) : std::nullopt;
    if (!list || !list->isDictionary()) {
        return std::nullopt;
    }
    TestbedIPhoneApp found{plistText(*list, "CFBundleIdentifier"), plistText(*list, "CFBundleDisplayName"),
                           plistText(*list, "CFBundleShortVersionString"), false};
    // The name falls back from the display name to CFBundleName and then to the folder, so
    // Demo.app with neither key is called Demo.
    if (found.name.empty()) {
        found.name = plistText(*list, "CFBundleName");
    }
    if (found.name.empty()) {
        found.name = app.stem().string();
    }
    // The identifier has no fallback, since the other files refer to apps by it.
    if (found.bundleID.empty()) {
        return std::nullopt;
    }
    return found;
}

std::map<std::string, int> TestbedIPhoneApps::running(const fs::path& home) {
    std::map<std::string, int> out;
    JSONValue object = readJSON(home / "running.json");
    if (const JSONObject* members = object.asObject()) {
        for (const auto& [bundle, pid] : *members) {
            // A value that is not an integer is skipped, so {"a": 401, "b": "x"} gives only a.
            if (auto value = pid.asInt()) {
                out[bundle] = static_cast<int>(*value);
            }
        }
    }
    return out;
}

bool TestbedIPhoneApps::saveRunning(const fs::path& home, const std::map<std::string, int>& running) {
    JSONObject object;
    for (const auto& [bundle, pid] : running) {
        object[bundle] = JSONValue(std::int64_t(pid));
    }
    return writeJSON(home / "running.json", JSONValue(object));
}

std::string TestbedIPhoneApps::bundleURL(const TestbedIPhoneApp& app) {
    if (app.isSystem) {
        return "file:///Applications/" + app.name + ".app/";
    }
    return "file:///private/var/containers/Bundle/Application/" + app.bundleID + "/" + app.name + ".app/";
}

bool TestbedIPhoneApps::request(const fs::path& home, const std::string& line) {
    std::error_code error;
    fs::create_directories(home / "inbox", error);
    // Named by time, process and a counter, so requests sort in the order they were made.
    static std::atomic<int> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    char name[64];
    // Zero padding makes text order match number order; unpadded, 10 would sort before 9. The
    // counter tells apart requests one process makes in the same clock tick. The name must stay
    // free of dots, because takeRequests() passes over names that have one.
    std::snprintf(name, sizeof name, "%020lld-%08d-%04d", static_cast<long long>(now), int(::getpid()),
                  counter++ % 10000);
    try {
        writeFileAtomically(home / "inbox" / name, line);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::vector<std::string> TestbedIPhoneApps::takeRequests(const fs::path& home) {
    std::vector<fs::path> files;
    std::error_code error;
    // Given an error code, a missing inbox makes an empty loop instead of throwing.
    for (const auto& entry : fs::directory_iterator(home / "inbox", error)) {
        // Half-written requests carry a dot in their name until they are renamed into place.
        if (entry.is_regular_file(error) && entry.path().filename().string().find('.') == std::string::npos) {
            files.push_back(entry.path());
        }
    }
    // A directory is listed in no set order, so the sort is what puts the oldest request first.
    // Nothing is removed until the listing is done, so deleting cannot disturb it.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& file : files) {
        if (auto line = readWholeFile(file)) {
            out.push_back(*line);
        }
        // The file goes even when it could not be read, so one bad request does not come back on
        // the next call.
        fs::remove(file, error);
    }
    return out;
}

std::vector<PhoneAppInfo> TestbedIPhoneApps::phoneApps(const fs::path& home) {
    std::vector<PhoneAppInfo> out;
    for (const auto& app : installed(home)) {
        PhoneAppInfo info;
        info.bundleID = app.bundleID;
        info.displayName = app.name;
        info.version = app.version;
        out.push_back(std::move(info));
    }
    return out;
}

} // namespace obrisk::testbed
