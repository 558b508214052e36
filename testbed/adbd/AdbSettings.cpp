/*
 * Keeps the device's properties and its namespaced settings in two maps behind one mutex, and puts
 * shell commands on top of them. Readers get copies, so no caller holds a reference into the maps
 * after the lock is gone. The commands check names and namespaces; the store itself accepts
 * whatever it is given. A put of the rotation or of night mode is stored first and then applied to
 * the phone, and "cmd uimode night" takes that same path by running a settings command.
 */
#include "AdbSettings.h"

#include "AdbCommandTable.h"
#include "AdbPhoneInput.h"
#include "AdbPhoneThread.h"
#include "DeviceManagement/AndroidRelease.h"

#include <cstdlib>

namespace obrisk::testbed {

// Fills the maps without locking, since no other thread can have the object yet. A level that
// AndroidRelease has no name for gets the release "14", while the sdk property still shows the
// number passed in.
AdbSettings::AdbSettings(const std::string& serial, const std::string& model, int apiLevel) {
    properties_ = {
        {"ro.serialno", serial},
        {"ro.boot.serialno", serial},
        {"ro.product.model", model},
        {"ro.product.name", "testbed_phone"},
        {"ro.product.device", "testbed"},
        {"ro.product.manufacturer", "Obrisk"},
        {"ro.product.brand", "obrisk"},
        {"ro.product.cpu.abi", "x86_64"},
        {"ro.build.version.release", AndroidRelease::name(apiLevel).value_or("14")},
        {"ro.build.version.sdk", std::to_string(apiLevel)},
        {"ro.build.type", "userdebug"},
        {"ro.debuggable", "1"},
        {"sys.boot_completed", "1"},
        {"persist.sys.locale", "en-US"},
    };
    // Keys left out here, ui_night_mode among them, have no value until they are put, and
    // "settings get" prints null for them.
    settings_["global"] = {{"adb_enabled", "1"}, {"development_settings_enabled", "1"}};
    settings_["system"] = {{"accelerometer_rotation", "0"}, {"user_rotation", "0"}};
    settings_["secure"] = {{"android_id", "0123456789abcdef"}};
}

std::optional<std::string> AdbSettings::property(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = properties_.find(key);
    return found == properties_.end() ? std::nullopt : std::optional(found->second);
}

// Replaces any property, "ro." ones included; the refusal of those belongs to the setprop command.
void AdbSettings::setProperty(const std::string& key, std::string value) {
    std::lock_guard lock(mutex_);
    properties_[key] = std::move(value);
}

// The copy lets getprop print the whole list without holding the lock while it writes.
AdbSettings::Values AdbSettings::properties() const {
    std::lock_guard lock(mutex_);
    return properties_;
}

// A missing namespace and a missing key both give nullopt. The lookup uses find, so a read never
// creates an empty namespace.
std::optional<std::string> AdbSettings::setting(const std::string& space, const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto values = settings_.find(space);
    if (values == settings_.end()) {
        return std::nullopt;
    }
    auto found = values->second.find(key);
    return found == values->second.end() ? std::nullopt : std::optional(found->second);
}

// Creates the namespace and the key when they are new, and replaces the value otherwise.
void AdbSettings::put(const std::string& space, const std::string& key, std::string value) {
    std::lock_guard lock(mutex_);
    settings_[space][key] = std::move(value);
}

// Erasing what is not there does nothing. A namespace whose last key goes stays as an empty table.
void AdbSettings::erase(const std::string& space, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto values = settings_.find(space); values != settings_.end()) {
        values->second.erase(key);
    }
}

AdbSettings::Values AdbSettings::settings(const std::string& space) const {
    std::lock_guard lock(mutex_);
    auto values = settings_.find(space);
    return values == settings_.end() ? Values{} : values->second;
}

AdbSettings::Tables AdbSettings::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

namespace {

int adbGetprop(const AdbArgs& args, AdbShellIO& io, const AdbSettings& settings) {
    if (args.size() > 1) {
        // The third word is the fallback: "getprop no.such.key 5" prints 5, and without it an
        // unset property prints an empty line.
        io.out(settings.property(args[1]).value_or(adbArg(args, 2)) + "\n");
    } else {
        for (const auto& [key, value] : settings.properties()) {
            io.out("[" + key + "]: [" + value + "]\n");
        }
    }
    return 0;
}

// Reads args[1] and args[2] unchecked, so it needs exactly the three words its registration tests
// for. Names starting with "ro." are refused with status 1 and keep their value.
int adbSetprop(const AdbArgs& args, AdbShellIO& io, AdbSettings& settings) {
    if (args[1].starts_with("ro.")) {
        io.err("Failed to set property '" + args[1] + "' to '" + args[2] + "'.\n");
        return 1;
    }
    settings.setProperty(args[1], args[2]);
    return 0;
}

int adbSettingsCommand(const AdbArgs& args, AdbShellIO& io, AdbSettings& settings, AdbPhoneThread& phone) {
    std::string verb = adbArg(args, 1), space = adbArg(args, 2), key = adbArg(args, 3);
    // The list verb is let past this check, and an unknown namespace then lists nothing and
    // returns 0. For the other verbs this refusal keeps put from creating new namespaces.
    if (verb != "list" && (space != "system" && space != "secure" && space != "global")) {
        io.err("Invalid namespace '" + space + "'\n");
        return 255;
    }
    if (verb == "get") {
        io.out(settings.setting(space, key).value_or("null") + "\n");
        return 0;
    }
    // A put without a value falls through to the usage text and status 1.
    if (verb == "put" && args.size() >= 5) {
        settings.put(space, key, args[4]);
        if (space == "system" && key == "user_rotation") {
            // The setting keeps the text as given; only the phone sees the converted number. Text
            // that is not a number becomes 0 through atoi.
            PhoneOrientation orientation = adbOrientationOf(std::atoi(args[4].c_str()));
            phone.onPhone([orientation](Phone& shown) { shown.setOrientation(orientation); });
        }
        if (space == "secure" && key == "ui_night_mode") {
            // Only "2" is dark; any other value turns the phone light.
            bool dark = args[4] == "2";
            phone.onPhone([dark](Phone& shown) {
                shown.setAppearance(dark ? PhoneAppearance::dark : PhoneAppearance::light);
            });
        }
        return 0;
    }
    // Returns 0 whether or not the key existed. The phone is not told, so its look and rotation
    // stay as they are.
    if (verb == "delete") {
        settings.erase(space, key);
        return 0;
    }
    if (verb == "list") {
        for (const auto& [k, v] : settings.settings(space)) {
            io.out(k + "=" + v + "\n");
        }
        return 0;
    }
    io.err("usage: settings [--user <USER_ID> | current] get namespace key\n");
    return 1;
}

int adbWindowManager(const AdbArgs& args, AdbShellIO& io) {
    if (adbArg(args, 1) == "size") {
        io.out("Physical size: 1170x2532\n");
        return 0;
    }
    if (adbArg(args, 1) == "density") {
        io.out("Physical density: 480\n");
        return 0;
    }
    io.err("Unknown command: " + adbArg(args, 1) + "\n");
    return 1;
}

} // namespace

// The handlers hold references to the store, the phone and the table itself, so these three must
// outlive every call made through the table.
void adbAddSettingsCommands(AdbCommandTable& commands, AdbSettings& settings, AdbPhoneThread& phone) {
    commands.add("getprop", [&settings](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(adbGetprop(args, io, settings));
    });
    commands.add("setprop", [&settings](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        // Any other number of words is passed on, which keeps the unchecked reads in adbSetprop
        // within the list.
        return args.size() == 3 ? std::optional(adbSetprop(args, io, settings)) : std::nullopt;
    });
    commands.add("wm", [](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(adbWindowManager(args, io));
    });
    commands.add("settings", [&settings, &phone](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(adbSettingsCommand(args, io, settings, phone));
    });
    // Night mode's switch is the secure setting, put as the settings command puts it.
    commands.addService(
        "uimode",
        [&commands](const AdbArgs& args, const std::string& input, AdbShellIO& io) -> std::optional<int> {
            if (adbArg(args, 2) != "night") {
                return std::nullopt;
            }
            // "yes" becomes 2 and any other word 1. Running the settings command instead of
            // calling put directly makes the change reach the phone as well as the store.
            AdbArgs rest{"settings", "put", "secure", "ui_night_mode", adbArg(args, 3) == "yes" ? "2" : "1"};
            return commands.run(rest, input, io);
        });
}

} // namespace obrisk::testbed
