// The stand-in SDK's AVD manager, at <sdk>/cmdline-tools/latest/bin/avdmanager:
//   avdmanager list device [-c]
//   avdmanager list avd [-c]
//   avdmanager create avd -n <name> -k <system image package> -d <device> [--force]
// It needs a Java home (JAVA_HOME, or java on the PATH) as the real tool does, and writes
// <name>.ini and <name>.avd/config.ini under ANDROID_AVD_HOME (else ~/.android/avd).

#include "SdkLayout.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using obrisk::testbed::hardwareProfiles;

// Returns the exit code as well as printing, so a caller can end with "return usage()" and the
// process exits with 1.
int usage() {
    std::cerr << "Usage:\n      avdmanager [global options] [action] [action options]\n\n"
                 "Action \"list device\", \"list avd\", \"create avd\", \"delete avd\".\n";
    return 1;
}

// A JAVA_HOME that is set decides alone: if it has no executable bin/java the answer is false,
// even when /usr/bin/java exists. The fixed path is tried only when the variable is unset.
bool javaFound() {
    if (const char* home = std::getenv("JAVA_HOME")) {
        return ::access((fs::path(home) / "bin" / "java").c_str(), X_OK) == 0;
    }
    return ::access("/usr/bin/java", X_OK) == 0;
}

// Keeps empty parts, so the number of parts is always the number of separators plus one: "a;;b"
// gives "a", "" and "b", and an empty text gives one empty part. createAVD relies on this when it
// counts the parts of a package.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part has no separator after it to push it, so it is added here.
    parts.push_back(part);
    return parts;
}

int listDevices(bool compact) {
    for (const auto& profile : hardwareProfiles()) {
        if (compact) {
            std::cout << profile.id << "\n";
        } else {
            std::cout << "---------\nid: " << profile.id << "\n    Name: " << profile.name
                      << "\n    OEM : Google\n";
        }
    }
    return 0;
}

// An AVD counts as present when its .ini pointer file is there; the .avd folders are not looked
// at.
int listAVDs(bool compact) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overloads a home folder that does not exist yet ends the loop instead of
    // throwing, so the list is empty and the exit code still 0.
    for (fs::directory_iterator entries(obrisk::testbed::avdHome(), error), end; !error && entries != end;
         entries.increment(error)) {
        if (entries->path().extension() == ".ini") {
            names.push_back(entries->path().stem().string());
        }
    }
    // Directory iteration has no defined order; sorting makes the output repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::cout << (compact ? "" : "    Name: ") << name << "\n";
    }
    return 0;
}

// Everything is checked before the first write, so a refused request leaves no folder or file
// behind. `args` starts after the words "create avd".
int createAVD(const fs::path& sdk, const std::vector<std::string>& args) {
    std::string name, package, device;
    bool force = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // A flag in last place has no value and matches none of the value branches; a trailing
        // "-n" thus leaves the name empty, which the check after the loop reports.
        bool hasValue = i + 1 < args.size();
        if ((flag == "-n" || flag == "--name") && hasValue) {
            name = args[++i];
        } else if ((flag == "-k" || flag == "--package") && hasValue) {
            package = args[++i];
        } else if ((flag == "-d" || flag == "--device") && hasValue) {
            device = args[++i];
        } else if (flag == "-f" || flag == "--force") {
            force = true;
        }
    }
    if (name.empty() || package.empty()) {
        std::cerr << "Error: The parameters --package, --name must be defined for action 'create avd'\n";
        return 1;
    }
    // The package's parts double as folders under the SDK:
    // "system-images;android-34;default;x86_64" becomes
    // <sdk>/system-images/android-34/default/x86_64.
    auto parts = split(package, ';');
    fs::path image = sdk;
    for (const auto& part : parts) {
        image /= part;
    }
    // The count is tested first because parts[0] to parts[3] are indexed from here on. A
    // source.properties file in the folder is what marks the image as installed.
    if (parts.size() != 4 || parts[0] != "system-images" || !fs::exists(image / "source.properties")) {
        std::cerr << "Error: Package path is not valid. Valid system image paths are:\nnull\n";
        return 1;
    }
    const auto& profiles = hardwareProfiles();
    // With no --device the predicate accepts the first profile, which makes it the default.
    auto profile = std::find_if(profiles.begin(), profiles.end(),
                                [&](const auto& known) { return device.empty() || known.id == device; });
    if (profile == profiles.end()) {
        std::cerr << "Error: No device found matching --device " << device << "\n";
        return 1;
    }
    fs::path home = obrisk::testbed::avdHome();
    fs::path folder = home / (name + ".avd");
    fs::path pointer = home / (name + ".ini");
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // taken.
    if (!force && (fs::exists(fs::symlink_status(folder)) || fs::exists(fs::symlink_status(pointer)))) {
        std::cerr << "Error: Android Virtual Device '" << name << "' already exists.\n"
                  << "Use --force if you want to replace it.\n";
        return 1;
    }
    std::error_code error;
    // Creates the AVD home too if needed; a folder that already exists is no error, which lets
    // --force go on.
    fs::create_directories(folder, error);
    if (error) {
        std::cerr << "Error: " << error.message() << "\n";
        return 1;
    }
    // Relative to the SDK root: the emulator joins this value to its own SDK path, refuses to
    // start if nothing is there, and reads the API level from the "android-" part.
    std::string sysdir = parts[0] + "/" + parts[1] + "/" + parts[2] + "/" + parts[3] + "/";
    std::ofstream(pointer) << "avd.ini.encoding=UTF-8\npath=" << folder.string() << "\npath.rel=avd/" << name
                           << ".avd\ntarget=" << parts[1] << "\n";
    // The emulator reads this file back at start: hw.device.name becomes the guest's model,
    // hw.lcd.width and hw.lcd.height size the panel, and the hw. keys are copied to
    // hardware-qemu.ini.
    std::ofstream(folder / "config.ini")
        << "AvdId=" << name << "\nPlayStore.enabled=false\nabi.type=" << parts[3]
        << "\navd.ini.displayname=" << name << "\navd.ini.encoding=UTF-8\n"
        << "disk.dataPartition.size=6442450944\nhw.device.manufacturer=Google\n"
        << "hw.device.name=" << profile->id << "\nhw.lcd.density=" << profile->density
        << "\nhw.lcd.height=" << profile->height << "\nhw.lcd.width=" << profile->width
        << "\nhw.ramSize=" << profile->ramMiB << "\nimage.sysdir.1=" << sysdir
        << "\nskin.dynamic=yes\nskin.path=_no_skin\ntag.id=" << parts[2] << "\ntarget=" << parts[1] << "\n";
    return 0;
}

// "delete avd -n <name>": the pointer file and the AVD's folder go.
int deleteAVD(const std::vector<std::string>& args) {
    auto flag = std::find(args.begin(), args.end(), "-n");
    if (flag == args.end() || flag + 1 == args.end()) {
        return usage();
    }
    const std::string& name = *(flag + 1);
    fs::path home = obrisk::testbed::avdHome();
    fs::path pointer = home / (name + ".ini");
    // The pointer file alone decides whether the AVD exists, matching what listAVDs shows.
    if (!fs::exists(fs::symlink_status(pointer))) {
        std::cerr << "Error: There is no Android Virtual Device named '" << name << "'.\n";
        return 1;
    }
    std::error_code error;
    // The folder goes before the pointer, so a run interrupted in between leaves the AVD listed
    // and the delete can be repeated.
    fs::remove_all(home / (name + ".avd"), error);
    fs::remove(pointer, error);
    std::cout << "\nAVD '" << name << "' deleted.\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Every action is two words; this check must stay ahead of the uses of args[0] and args[1]
    // below.
    if (args.size() < 2) {
        return usage();
    }
    if (!javaFound()) {
        std::cerr << "ERROR: JAVA_HOME is set to an invalid directory.\n\nPlease set the JAVA_HOME variable "
                     "in your "
                     "environment to match the\nlocation of your Java installation.\n";
        return 1;
    }
    bool compact = std::find(args.begin(), args.end(), "-c") != args.end();
    if (args[0] == "list" && args[1] == "device") {
        return listDevices(compact);
    }
    if (args[0] == "list" && args[1] == "avd") {
        return listAVDs(compact);
    }
    if (args[0] == "create" && args[1] == "avd") {
        // The program sits three folders below the SDK root (cmdline-tools/latest/bin), hence the
        // 3; the emulator, one folder below, passes 1.
        return createAVD(obrisk::testbed::sdkRoot(argv[0], 3),
                         std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (args[0] == "delete" && args[1] == "avd") {
        return deleteAVD(std::vector<std::string>(args.begin() + 2, args.end()));
    }
    return usage();
}
