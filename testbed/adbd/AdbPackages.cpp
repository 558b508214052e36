// Packages installed on the testbed Android device: each one a folder data/app/<package> of the
// device's file system holding the package as base.apk, read again when the device starts, and
// shown by the phone as an app of its own (its label and versions from the package's manifest).

#include "AdbDeviceImpl.h"
#include "ApkManifest.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

PhoneAppInfo adbAppOf(const ApkManifest& manifest) {
    PhoneAppInfo app;
    app.bundleID = manifest.package;
    app.displayName =
        manifest.label.empty() ? manifest.package.substr(manifest.package.rfind('.') + 1) : manifest.label;
    app.version = manifest.versionName;
    app.build = manifest.versionCode;
    return app;
}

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
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root / "data/app", error)) {
        auto bytes = adbReadFile(entry.path() / "base.apk");
        if (!bytes) {
            continue;
        }
        auto read = readApk(*bytes);
        if (auto* manifest = std::get_if<ApkManifest>(&read);
            manifest && manifest->package == entry.path().filename().string()) {
            apps.push_back(adbAppOf(*manifest));
        }
    }
    return apps;
}

} // namespace

void AdbDevice::State::loadInstalledPackages() {
    phone->setInstalledApps(adbInstalledApps(options.root));
}

int AdbDevice::State::installPackage(const std::vector<std::string>& args, AdbShellIO& io) {
    bool replace = false;
    std::optional<std::uint64_t> streamedSize;
    std::string devicePath;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "-r") {
            replace = true;
        } else if (word == "-S" && i + 1 < args.size()) {
            char* end = nullptr;
            streamedSize = std::strtoull(args[++i].c_str(), &end, 10);
            if (*end != '\0') {
                io.err("Error: invalid size " + args[i] + "\n");
                return 1;
            }
        } else if (word == "-t" || word == "-d" || word == "-g" || word == "--user" || word == "-i") {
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
            auto more = io.in ? io.in() : std::nullopt;
            if (!more) {
                io.out("Failure [INSTALL_FAILED_INVALID_APK: the package arrived short]\n");
                return 1;
            }
            bytes += *more;
        }
        bytes.resize(*streamedSize);
    } else if (!devicePath.empty()) {
        auto host = hostPath(devicePath);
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
    auto apps = onPhone([](Phone& shown) { return shown.apps(); });
    auto same = std::find_if(apps.begin(), apps.end(), [&](const PhoneAppInfo& app) {
        return packageOf(app.bundleID) == manifest.package;
    });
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
    fs::path folder = options.root / "data/app" / manifest.package;
    std::error_code error;
    fs::create_directories(folder, error);
    fs::path staging = folder / ("base.apk." + std::to_string(::getpid()) + ".tmp");
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
    fs::create_directories(options.root / "data/user/0" / package, error);
    onPhone([this, package](Phone& shown) {
        stopApp(package); // a replaced package's process ends, as on a phone
        shown.setInstalledApps(adbInstalledApps(options.root));
    });
    addLog(1000, 'I', "PackageManager", "Installed package " + package);
    io.out("Success\n");
    return 0;
}

int AdbDevice::State::uninstallPackage(const std::vector<std::string>& args, AdbShellIO& io) {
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
    auto apps = onPhone([](Phone& shown) { return shown.apps(); });
    bool installed = std::any_of(apps.begin(), apps.end(), [&](const PhoneAppInfo& app) {
        return !app.isSystem && app.bundleID == package;
    });
    if (!installed) {
        io.out("Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
        return 1;
    }
    std::error_code error;
    fs::remove_all(options.root / "data/app" / package, error);
    fs::remove_all(options.root / "data/user/0" / package, error);
    {
        std::lock_guard lock(mutex);
        runtimePermissions.erase(package);
    }
    onPhone([this, package](Phone& shown) {
        stopApp(package);
        shown.setInstalledApps(adbInstalledApps(options.root));
    });
    addLog(1000, 'I', "PackageManager", "Removed package " + package);
    io.out("Success\n");
    return 0;
}

} // namespace obrisk::testbed
