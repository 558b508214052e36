// Packages installed on the testbed Android device: each one a folder data/app/<package> of the
// device's file system holding the package as base.apk, read again when the device starts, and
// shown by the phone as an app of its own (its label and versions from the package's manifest).

#include "AdbPackages.h"

#include "AdbCommandTable.h"
#include "AdbFileSystem.h"
#include "AdbLog.h"
#include "AdbNames.h"
#include "AdbNetDemo.h"
#include "AdbPhoneThread.h"
#include "Runtime/Text.h"
#include "netdemo/NetDemoProcess.h"
#include "phone/Phone.h"
#include "phone/PhoneApps.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

// The app's version code as a package manager gives it: a number. The phone's own apps carry the
// other face's build names ("22C150"), which no package has; they read as 1.
std::string adbVersionCode(const PhoneAppInfo& app) {
    // The empty check is needed because all_of is true for an empty range. "42" passes and is
    // kept, "4.2" stops at the dot and becomes "1".
    bool numeric = !app.build.empty() && std::all_of(app.build.begin(), app.build.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    return numeric ? app.build : "1";
}

// The package name becomes the bundle ID unchanged, which lets uninstall() compare the two
// directly. Without a label the last part of the name is shown: in "com.example.notes" the last
// dot is at 11, so the text from 12 on, "notes", is used. A name without a dot is shown whole,
// since npos + 1 wraps to 0.
PhoneAppInfo adbAppOf(const ApkManifest& manifest) {
    PhoneAppInfo app;
    app.bundleID = manifest.package;
    app.displayName =
        manifest.label.empty() ? manifest.package.substr(manifest.package.rfind('.') + 1) : manifest.label;
    app.version = manifest.versionName;
    app.build = manifest.versionCode;
    return app;
}

// Reads in binary so that no byte is translated. No value means the file could not be opened; an
// empty file gives an empty string instead.
std::optional<std::string> adbReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

// The installed packages as the phone shows them, read from the device's folder.
std::vector<PhoneAppInfo> adbInstalledApps(const fs::path& root) {
    std::vector<PhoneAppInfo> apps;
    // With an error code, a missing data/app folder gives an empty loop instead of an exception,
    // so a device without installs has an empty list.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root / "data/app", error)) {
        // Only a base.apk directly inside the folder counts. The phone's own apps have theirs one
        // folder deeper (see path()), so their outer folders are passed over here.
        auto bytes = adbReadFile(entry.path() / "base.apk");
        if (!bytes) {
            continue;
        }
        auto read = readApk(*bytes);
        // readApk gives either a manifest or a reason for refusing. The folder must bear the
        // manifest's package name, because manifest() and uninstall() find an app's files by that
        // name alone.
        if (auto* manifest = std::get_if<ApkManifest>(&read);
            manifest && manifest->package == entry.path().filename().string()) {
            apps.push_back(adbAppOf(*manifest));
        }
    }
    return apps;
}

} // namespace

std::vector<PhoneAppInfo> AdbPackages::installedApps() const {
    return adbInstalledApps(files_.root());
}

// Reads the options, gets the package's bytes, checks them against the phone's present apps, puts
// the file in place and lets the phone reload its list. Nothing is written until every check has
// passed. Mistakes in the command go to err, verdicts on the package to out as "Failure [...]";
// both return 1.
int AdbPackages::install(const std::vector<std::string>& args, AdbShellIO& io) {
    bool replace = false;
    std::optional<std::uint64_t> streamedSize;
    std::string devicePath;
    // Words 0 and 1 are the command and its verb.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "-r") {
            replace = true;
        } else if (word == "-S" && i + 1 < args.size()) {
            char* end = nullptr;
            // Taking the next word here also keeps the loop from reading the size as a device
            // path. `end` is left at the first character that is not part of the number, so "12x"
            // is refused at the "x".
            streamedSize = std::strtoull(args[++i].c_str(), &end, 10);
            if (*end != '\0') {
                io.err("Error: invalid size " + args[i] + "\n");
                return 1;
            }
        } else if (word == "-t" || word == "-d" || word == "-g" || word == "--user" || word == "-i") {
            // These options change nothing here, but --user and -i carry a value that has to be
            // skipped: otherwise the "0" of "--user 0" would become the device path.
            if ((word == "--user" || word == "-i") && i + 1 < args.size()) {
                ++i;
            }
        } else if (word.starts_with("-")) {
            io.err("Error: Unknown option: " + word + "\n");
            return 1;
        } else {
            devicePath = word;
        }
    }

    std::string bytes;
    if (streamedSize) {
        // The host streams exactly that many bytes, then waits for the answer.
        while (bytes.size() < *streamedSize) {
            // The pieces may have any size. A missing reader is treated like input that has ended,
            // so a short stream fails before anything is parsed or written.
            auto more = io.in ? io.in() : std::nullopt;
            if (!more) {
                io.out("Failure [INSTALL_FAILED_INVALID_APK: the package arrived short]\n");
                return 1;
            }
            bytes += *more;
        }
        // The last piece can bring more than was announced, and the surplus is cut off: with -S 10
        // and two pieces of 6 bytes, 12 bytes become 10.
        bytes.resize(*streamedSize);
    } else if (!devicePath.empty()) {
        // A path that hostPath() gives no value for gets the same answer as a file that cannot be
        // opened.
        auto host = files_.hostPath(devicePath);
        auto read = host ? adbReadFile(*host) : std::nullopt;
        if (!read) {
            io.err("Error: Unable to open file: " + devicePath + "\n");
            return 1;
        }
        bytes = std::move(*read);
    } else {
        io.err("Error: must either specify a package size or an APK file\n");
        return 1;
    }

    auto parsed = readApk(bytes);
    if (auto* why = std::get_if<std::string>(&parsed)) {
        io.out("Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse base.apk: " + *why + "]\n");
        return 1;
    }
    const ApkManifest& manifest = std::get<ApkManifest>(parsed);
    // The lambda returns by value, so this is a copy of the list that can be searched here while
    // the phone goes on.
    auto apps = phone_.onPhone([](Phone& shown) { return shown.apps(); });
    // Compared by package name, because the bundle ID of one of the phone's own apps may differ
    // from the name the device gives it.
    auto same = std::find_if(apps.begin(), apps.end(), [&](const PhoneAppInfo& app) {
        return adbPackageOf(app.bundleID) == manifest.package;
    });
    // Tested before `replace`, so -r does not let a package take the place of one of the phone's
    // own apps.
    if (same != apps.end() && same->isSystem) {
        io.out("Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package " + manifest.package +
               " signatures do not match previously installed version; ignoring!]\n");
        return 1;
    }
    if (same != apps.end() && !replace) {
        io.out("Failure [INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install " + manifest.package +
               " without first uninstalling.]\n");
        return 1;
    }

    // Written beside its place, then renamed over it: a reader never sees half a package.
    fs::path folder = files_.root() / "data/app" / manifest.package;
    // The error is not read here: if the folder could not be made, the staging file cannot be
    // opened and the flush below reports the failure.
    std::error_code error;
    fs::create_directories(folder, error);
    // Kept in the target folder so that the rename stays within one file system. The process id
    // keeps the name apart from that of another process.
    fs::path staging = folder / ("base.apk." + std::to_string(::getpid()) + ".tmp");
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing brings a full disk to light here; left to the stream's destructor, the error
        // would go unnoticed. The enclosing block then closes the file before it is renamed.
        if (!out.flush()) {
            fs::remove(staging, error);
            io.out("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
            return 1;
        }
    }
    fs::rename(staging, folder / "base.apk", error);
    if (error) {
        fs::remove(staging, error);
        io.out("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
        return 1;
    }
    std::string package = manifest.package;
    // The app's own data folder, kept when the package is replaced.
    fs::create_directories(files_.root() / "data/user/0" / package, error);
    // Runs after the rename because installedApps() reads the list back from disk. Stopping the
    // app and changing the list share one call, so no other work for the phone comes between them.
    phone_.onPhone([this, package](Phone& shown) {
        host_.stopApp(package); // a replaced package's process ends, as on a phone
        shown.setInstalledApps(installedApps());
    });
    log_.add(1000, 'I', "PackageManager", "Installed package " + package);
    io.out("Success\n");
    return 0;
}

// Deletes the app's files first and then has the phone reload its list from what is left on disk.
// The last word without a dash names the package.
int AdbPackages::uninstall(const std::vector<std::string>& args, AdbShellIO& io) {
    std::string package;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--user" && i + 1 < args.size()) {
            ++i;
        } else if (!args[i].starts_with("-")) {
            package = args[i];
        }
    }
    if (package.empty()) {
        io.err("Error: package name not specified\n");
        return 1;
    }
    // The name becomes part of the folders deleted below, so it must first match the bundle ID of
    // an installed app exactly. An unknown name or one of the phone's own apps ends here with
    // nothing removed.
    auto apps = phone_.onPhone([](Phone& shown) { return shown.apps(); });
    bool installed = std::any_of(apps.begin(), apps.end(), [&](const PhoneAppInfo& app) {
        return !app.isSystem && app.bundleID == package;
    });
    if (!installed) {
        io.out("Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
        return 1;
    }
    std::error_code error;
    fs::remove_all(files_.root() / "data/app" / package, error);
    fs::remove_all(files_.root() / "data/user/0" / package, error);
    // Without this, a later install of the same package would start with the old grants.
    resetPermissions(package);
    phone_.onPhone([this, package](Phone& shown) {
        host_.stopApp(package);
        shown.setInstalledApps(installedApps());
    });
    log_.add(1000, 'I', "PackageManager", "Removed package " + package);
    io.out("Success\n");
    return 0;
}

// Applies the same rule as the installed list: a file whose manifest names another package than
// its folder counts as absent, as does one that does not parse.
std::optional<ApkManifest> AdbPackages::manifest(const std::string& package) const {
    std::ifstream in(files_.root() / "data/app" / package / "base.apk", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto read = readApk(bytes.str());
    auto* manifest = std::get_if<ApkManifest>(&read);
    return manifest && manifest->package == package ? std::optional(*manifest) : std::nullopt;
}

// The network demo comes first because its place is a fixed constant, whatever `builtIn` says. The
// other built-in folders are derived from the package name alone, so placeBuiltInPackages() and
// "pm path" arrive at the same place at every start. An installed "com.example.notes" gives
// "/data/app/com.example.notes/base.apk".
std::string AdbPackages::path(const std::string& package, bool builtIn) {
    if (package == NetDemoProcess::bundleID) {
        return std::string(adbNetDemoPackagePath);
    }
    if (builtIn) {
        return "/data/app/~~" + text::base64(package) + "/" + package + "-T2JyaXNr==/base.apk";
    }
    return "/data/app/" + package + "/base.apk";
}

// Affects listing only. A demo app that has isSystem set shows up under -3, yet it still cannot be
// installed over or uninstalled, as those paths test isSystem itself. The set holds bundle IDs,
// not package names.
bool AdbPackages::listsAsSystem(const PhoneAppInfo& app) {
    static const std::set<std::string> demos{PhoneApps::catalogue, PhoneApps::alerts, PhoneApps::chatter,
                                             PhoneApps::checkout, PhoneApps::network};
    return app.isSystem && !demos.contains(app.bundleID);
}

void AdbPackages::placeBuiltInPackages(const std::vector<PhoneAppInfo>& apps) {
    for (const PhoneAppInfo& app : apps) {
        if (!app.isSystem) {
            continue; // installed by a person: its own package is in its folder
        }
        // The path and the manifest both use the package name, since that is what "pm path" is
        // asked for.
        const std::string package = adbPackageOf(app.bundleID);
        ApkManifest manifest{package, adbVersionCode(app), app.version, app.displayName};
        // The network demo's package shows the app's network library, as a real one's does.
        std::vector<std::pair<std::string, std::string>> entries;
        if (package == NetDemoProcess::bundleID) {
            entries = {{"okhttp3/OkHttpClient.class", ""},
                       {"okhttp3/Interceptor.class", ""},
                       {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}};
        }
        const std::string icon = Phone::iconPNG(app, 192);
        // path() speaks in the device's paths and hostPath() turns them into a place on this
        // machine. An app without such a place is skipped, and the others are still written.
        auto placed = files_.hostPath(path(package, true));
        std::error_code error;
        if (!placed) {
            continue;
        }
        fs::create_directories(placed->parent_path(), error);
        // Truncating replaces the file left by an earlier start. The temporary stream closes at
        // the end of this statement, so each file is complete before the next app's turn.
        std::ofstream(*placed, std::ios::binary | std::ios::trunc) << makeApk(manifest, icon, entries);
    }
}

std::map<std::string, int> AdbPackages::uids() {
    auto apps = phone_.onPhone([](Phone& shown) { return shown.apps(); });
    // The framework and the settings app run as the system; every other app has a user of its own.
    std::map<std::string, int> uids{{"android", 1000}};
    // Numbers are handed out afresh at each call, in the order of the phone's list. The settings
    // app uses none up: settings followed by two other apps gives 1000, 10100 and 10101.
    int next = 10'100;
    for (const auto& app : apps) {
        std::string package = adbPackageOf(app.bundleID);
        uids[package] = package == "com.android.settings" ? 1000 : next++;
    }
    return uids;
}

void AdbPackages::setPermission(const std::string& package, const std::string& permission, bool granted) {
    std::lock_guard lock(mutex_);
    // Both lookups create what is missing, so a revoke of something never granted is recorded too
    // and shows as granted=false in dumpsys.
    runtimePermissions_[package][permission] = granted;
}

void AdbPackages::resetPermissions(const std::optional<std::string>& package) {
    std::lock_guard lock(mutex_);
    if (package) {
        // Erasing a package that has no entry does nothing, so uninstall() can call this without
        // checking.
        runtimePermissions_.erase(*package);
    } else {
        runtimePermissions_.clear();
    }
}

// Returns a copy made under the lock, so the caller can walk it while other threads change
// permissions. No value means nothing was recorded for the package, which dumpsys uses to leave
// the section out.
std::optional<std::map<std::string, bool>> AdbPackages::permissions(const std::string& package) const {
    std::lock_guard lock(mutex_);
    auto found = runtimePermissions_.find(package);
    return found == runtimePermissions_.end() ? std::nullopt : std::optional(found->second);
}

namespace {

// Carries out one pm command; the return value is its exit code. install and uninstall leave
// before the app list is fetched because they fetch their own.
int adbPackageManager(const AdbArgs& args, AdbShellIO& io, AdbPackages& packages, AdbPhoneThread& phone,
                      PhoneHost& host, const AdbFileSystem& files) {
    auto arg = [&](std::size_t i) { return adbArg(args, i); };
    std::string verb = arg(1);
    if (verb == "install") {
        return packages.install(args, io);
    }
    if (verb == "uninstall") {
        return packages.uninstall(args, io);
    }
    auto apps = phone.onPhone([](Phone& shown) { return shown.apps(); });
    if (verb == "list" && arg(2) == "packages") {
        bool thirdParty = adbHasFlag(args, "-3"), system = adbHasFlag(args, "-s");
        bool versions = adbHasFlag(args, "--show-versioncode");
        // Stays empty when no plain word is given, and an empty filter matches every name because
        // find() then returns 0. Of several plain words the last one counts.
        std::string filter;
        for (std::size_t i = 3; i < args.size(); ++i) {
            if (!args[i].starts_with("-")) {
                filter = args[i];
            }
        }
        for (const auto& app : apps) {
            std::string package = adbPackageOf(app.bundleID);
            const bool listedSystem = AdbPackages::listsAsSystem(app);
            // The two flags exclude opposite halves of the list, so giving -3 and -s together
            // lists nothing.
            if ((thirdParty && listedSystem) || (system && !listedSystem) ||
                package.find(filter) == std::string::npos) {
                continue;
            }
            io.out("package:" + package + (versions ? " versionCode:" + adbVersionCode(app) : "") + "\n");
        }
        return 0;
    }
    // May be the end iterator, so each verb below that uses it checks first. `list` has already
    // returned, which leaves word 2 free to be the package name.
    auto known = std::find_if(apps.begin(), apps.end(),
                              [&](const PhoneAppInfo& app) { return adbPackageOf(app.bundleID) == arg(2); });
    if (verb == "path") {
        // A name that no package can have is not looked for.
        if (arg(2).empty() || !adbSafeWord(arg(2), "") || known == apps.end()) {
            return 1;
        }
        io.out("package:" + AdbPackages::path(arg(2), known->isSystem) + "\n");
        return 0;
    }
    if (verb == "clear") {
        if (known == apps.end()) {
            io.out("Failed\n");
            return 1;
        }
        // The phone knows the app by its bundle ID, which need not equal the package name given.
        // The app is stopped before its files go, so it is not running while its folder is
        // emptied.
        phone.onPhone([&host, bundle = known->bundleID](Phone&) { host.stopApp(bundle); });
        // The app's own folder is emptied, the folder itself kept, as a phone clears data.
        std::error_code error;
        std::vector<fs::path> held;
        // The entries are collected before any is removed, because changing a folder during
        // iteration leaves open what the iterator will still return. A missing folder yields no
        // entries, and the command still answers Success.
        for (fs::directory_iterator entry(files.root() / "data/user/0" / arg(2), error), end;
             !error && entry != end; entry.increment(error)) {
            held.push_back(entry->path());
        }
        for (const auto& path : held) {
            fs::remove_all(path, error);
        }
        io.out("Success\n");
        return 0;
    }
    if (verb == "grant" || verb == "revoke") {
        if (known == apps.end()) {
            io.err("Exception occurred while executing '" + verb +
                   "':\njava.lang.IllegalArgumentException: Unknown package: " + arg(2) + "\n");
            return 255;
        }
        if (arg(3).empty()) {
            io.err("Error: no permission specified\n");
            return 1;
        }
        // A permission name needs a dot: "android.permission.CAMERA" is accepted, a bare "CAMERA"
        // is refused with 255. The name is not checked any further.
        if (arg(3).find('.') == std::string::npos) {
            io.err("Exception occurred while executing '" + verb +
                   "':\njava.lang.IllegalArgumentException: Unknown permission: " + arg(3) + "\n");
            return 255;
        }
        // Revoking stores false and does not remove the entry, so only a reset or an uninstall
        // makes the record disappear.
        packages.setPermission(arg(2), arg(3), verb == "grant");
        return 0;
    }
    if (verb == "reset-permissions") {
        // -p <package> for one package's runtime permissions, all packages' without.
        packages.resetPermissions(arg(2) == "-p" ? std::optional(arg(3)) : std::nullopt);
        return 0;
    }
    io.err("Unknown command: " + verb + "\n");
    return 1;
}

// dumpsys package <package>: its versions and the runtime permissions pm gave it.
int adbDumpPackage(const AdbArgs& args, AdbShellIO& io, AdbPackages& packages, AdbPhoneThread& phone) {
    auto apps = phone.onPhone([](Phone& shown) { return shown.apps(); });
    for (const auto& app : apps) {
        if (adbPackageOf(app.bundleID) == args[2]) {
            // An app without a version name is reported as "1.0"; the version code has its own
            // fallback in adbVersionCode().
            io.out("Packages:\n  Package [" + args[2] + "]\n    versionCode=" + adbVersionCode(app) +
                   "\n    versionName=" + (app.version.empty() ? "1.0" : app.version) + "\n");
            // The section appears only once a grant or revoke has been recorded for the package
            // since this object was made or the package was last reset.
            if (auto granted = packages.permissions(args[2])) {
                io.out("    runtime permissions:\n");
                for (const auto& [permission, isGranted] : *granted) {
                    io.out("      " + permission + ": granted=" + (isGranted ? "true" : "false") + "\n");
                }
            }
            return 0;
        }
    }
    // An unknown package is reported as ordinary output with exit code 0, unlike the failures of
    // pm.
    io.out("Unable to find package: " + args[2] + "\n");
    return 0;
}

} // namespace

// The handlers keep references to all four objects, so those must outlive the last command run
// through the table.
void adbAddPackageCommands(AdbCommandTable& commands, AdbPackages& packages, AdbPhoneThread& phone,
                           PhoneHost& host, const AdbFileSystem& files) {
    commands.add("pm",
                 [&packages, &phone, &host, &files](const AdbArgs& args, const std::string&, AdbShellIO& io) {
                     return std::optional(adbPackageManager(args, io, packages, phone, host, files));
                 });
    commands.addServiceAs("package", "pm");
    commands.add(
        "dumpsys",
        [&packages, &phone](const AdbArgs& args, const std::string&, AdbShellIO& io) -> std::optional<int> {
            // The size test guarantees the word that adbDumpPackage() reads as args[2] without
            // checking. Every other dumpsys request gets no exit code from this handler.
            if (adbArg(args, 1) != "package" || args.size() <= 2) {
                return std::nullopt;
            }
            return adbDumpPackage(args, io, packages, phone);
        });
}

} // namespace obrisk::testbed
