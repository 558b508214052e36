#include "App/Services/SimulatorDeviceSet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace obrisk {

SimulatorDeviceSet SimulatorDeviceSet::check(const std::string& path,
                                             const std::optional<ControlSimulatorSet>& expected,
                                             const std::function<std::exception_ptr(std::string)>& refuse) {
    auto fail = [&](std::string_view text) { std::rethrow_exception(refuse(std::string(text))); };
    // Links anywhere in the path, "." and ".." parts and a trailing slash all resolve to one folder.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved || !path.starts_with("/")) {
        fail(notOwned);
    }
    const std::string folder = resolved.get();
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        fail(notOwned);
    }

    struct stat marker { };
    const std::string markerPath = folder + "/device_set.plist";
    if (::lstat(markerPath.c_str(), &marker) == 0) {
        if (!S_ISREG(marker.st_mode) || marker.st_uid != ::geteuid()) {
            fail(changed);
        }
    } else if (errno == ENOENT) {
        // Without its marker a set may hold nothing but member folders and the marker's scratch files.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (!canonicalUUID(name) && !name.starts_with("device_set.plist.sb-")) {
                fail(changed);
            }
        }
    } else {
        fail(changed);
    }

    SimulatorDeviceSet set;
    set.scope.path = folder;
    set.scope.identity = std::to_string(static_cast<std::int32_t>(info.st_dev)) + ":" +
                         std::to_string(static_cast<std::uint64_t>(info.st_ino));
    if (expected && (expected->path != set.scope.path || expected->identity != set.scope.identity)) {
        fail(changed);
    }
    return set;
}

void SimulatorDeviceSet::checkMember(const std::string& udid, const std::optional<std::string>& dataPath,
                                     const std::vector<std::string>& otherSets,
                                     const std::function<std::exception_ptr(std::string)>& refuse) const {
    auto fail = [&](std::string_view text) { std::rethrow_exception(refuse(std::string(text))); };
    check(scope.path, scope, refuse);
    if (canonicalUUID(udid) != udid || !dataPath) {
        fail(changed);
    }
    const std::string member = scope.path + "/" + udid;
    std::unique_ptr<char, decltype(&std::free)> data(::realpath(dataPath->c_str(), nullptr), &std::free);
    if (!data || std::string(data.get()) != member + "/data") {
        fail(changed);
    }
    auto owned = [&](const std::string& path, bool folder) {
        struct stat info { };
        if (::lstat(path.c_str(), &info) != 0 || (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) ||
            info.st_uid != ::geteuid()) {
            fail(notOwned);
        }
    };
    owned(member, true);
    owned(member + "/device.plist", false);
    owned(member + "/data", true);
    for (const std::string& root : otherSets) {
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(root, error);
        if (error || resolved == scope.path) {
            continue;
        }
        struct stat info { };
        if (::lstat((resolved / udid).c_str(), &info) == 0) {
            fail(elsewhere);
        } else if (errno != ENOENT && errno != ENOTDIR) {
            fail(changed);
        }
    }
}

} // namespace obrisk
