#include "App/Shared/PoolClaims.h"

#include "App/Shared/DeviceOwnership.h"
#include "App/Shared/SQLiteConnection.h"
#include "DeviceControl/Protocol/ControlErrors.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace obrisk {

namespace poolclaims_detail {

// Whether the path is a symbolic link; a path that cannot be examined for another reason than its
// absence is the file system's error.
bool isLink(const std::filesystem::path& path) {
    struct stat status { };
    if (::lstat(path.c_str(), &status) == 0) {
        return S_ISLNK(status.st_mode);
    }
    if (errno == ENOENT) {
        return false;
    }
    throw std::system_error(errno, std::generic_category(), path.string());
}

} // namespace poolclaims_detail

std::vector<PoolClaims::Claim> PoolClaims::read(std::optional<std::filesystem::path> database) {
    std::filesystem::path file = database ? std::move(*database) : DeviceOwnership::defaultPath();
    struct stat status { };
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        throw ControlError::unavailable("Device reservations could not be inspected.");
    }
    if (poolclaims_detail::isLink(file.parent_path()) || S_ISLNK(status.st_mode)) {
        throw ControlError::unavailable("Device reservations cannot be read safely.");
    }
    SQLiteConnection connection;
    if (SQLiteConnection::open(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, connection) !=
        SQLITE_OK) {
        throw ControlError::unavailable("Device reservations could not be read.");
    }
    // Another process's claim or release holds the file's lock through its commit: the list is
    // waited for as long as the store itself waits.
    sqlite3_busy_timeout(connection.handle(), static_cast<int>(DeviceOwnership::busyPatience.count()));
    SQLiteStatement select(connection, "SELECT resource, owner_label FROM device_reservations");
    if (select.prepared() != SQLITE_OK) {
        throw ControlError::unavailable("Device reservations could not be read.");
    }
    std::vector<Claim> claims;
    for (;;) {
        int step = select.step();
        if (step == SQLITE_DONE) {
            return claims;
        }
        std::optional<std::string> resource = step == SQLITE_ROW ? select.text(0) : std::nullopt;
        std::optional<std::string> owner = step == SQLITE_ROW ? select.text(1) : std::nullopt;
        if (!resource || !owner) {
            throw ControlError::unavailable("Device reservations could not be read completely.");
        }
        claims.push_back(Claim{std::move(*resource), std::move(*owner)});
    }
}

std::vector<PoolClaims::Lease> PoolClaims::leases(ControlDeviceKind kind, std::string_view id,
                                                  std::string_view deviceID,
                                                  const std::vector<Claim>& claims) {
    bool android = kind == ControlDeviceKind::androidPhone || kind == ControlDeviceKind::emulator;
    ControlPlatform platform = android ? ControlPlatform::android : ControlPlatform::iOS;
    std::vector<std::string> wanted{DeviceOwnership::resource(platform, deviceID),
                                    DeviceOwnership::resource(platform, "")};
    if (kind == ControlDeviceKind::emulator) {
        wanted.push_back(
            DeviceOwnership::resource(platform, id.size() > 4 ? id.substr(4) : std::string_view{}));
    }
    std::vector<Lease> leases;
    for (const Claim& claim : claims) {
        if (std::find(wanted.begin(), wanted.end(), claim.resource) != wanted.end()) {
            leases.push_back(Lease{std::string(id), claim.owner});
        }
    }
    return leases;
}

} // namespace obrisk
