#pragma once

// Packages installed on the device: each one a folder data/app/<package> of the device's file system
// holding the package as base.apk, read again when the device starts, and shown by the phone as an
// app of its own (its label and versions from the package's manifest); the package files of the
// phone's own apps, where a phone keeps a preinstalled app's, each with the icon its home screen
// shows; and the runtime permissions pm grants and revokes.

#include "ApkManifest.h"
#include "phone/PhoneTypes.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

class AdbCommandTable;
class AdbFileSystem;
class AdbLogBuffer;
class AdbPhoneThread;
class Phone;
class PhoneHost;
struct AdbShellIO;

class AdbPackages {
public:
    AdbPackages(const AdbFileSystem& files, AdbPhoneThread& phone, PhoneHost& host, AdbLogBuffer& log)
        : files_(files), phone_(phone), host_(host), log_(log) { }

    // The installed packages as the phone shows them, read from the device's folder.
    std::vector<PhoneAppInfo> installedApps() const;
    // pm install [-r] [-t] [-d] [-g] (<device path> | -S <size> with the package on standard input).
    int install(const std::vector<std::string>& args, AdbShellIO& io);
    // pm uninstall [-k] <package>.
    int uninstall(const std::vector<std::string>& args, AdbShellIO& io);
    // The manifest of an installed (not built-in) package.
    std::optional<ApkManifest> manifest(const std::string& package) const;
    // Where "pm path" says a package's file is: an app the phone came with (`builtIn`) in folders
    // with the random names a phone gives them, an installed one in its own folder.
    static std::string path(const std::string& package, bool builtIn);
    // Writes the package file of each of the phone's own apps (`apps`, the phone's as it starts)
    // where path() says, at every start, before the phone serves.
    void placeBuiltInPackages(const std::vector<PhoneAppInfo>& apps);
    // Whether the package manager lists the app as the system's: the phone's own apps but the demo
    // apps, which a phone lists as apps a person installed (as a developer has their apps).
    static bool listsAsSystem(const PhoneAppInfo& app);
    // Each package's user id: the system's 1000 for the framework and settings, 10100 on for the others.
    std::map<std::string, int> uids();

    // Runtime permissions: package -> permission -> granted.
    void setPermission(const std::string& package, const std::string& permission, bool granted);
    // One package's (or, with none named, every package's) permissions go back to none.
    void resetPermissions(const std::optional<std::string>& package);
    std::optional<std::map<std::string, bool>> permissions(const std::string& package) const;

private:
    const AdbFileSystem& files_;
    AdbPhoneThread& phone_;
    PhoneHost& host_;
    AdbLogBuffer& log_;
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, bool>> runtimePermissions_;
};

// pm (and "cmd package", the same), and "dumpsys package <package>".
void adbAddPackageCommands(AdbCommandTable& commands, AdbPackages& packages, AdbPhoneThread& phone,
                           PhoneHost& host, const AdbFileSystem& files);

} // namespace obrisk::testbed
