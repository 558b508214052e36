#include "DeviceManagement/AVDPathChecks.h"

#include "DeviceManagement/DeviceManagementError.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

bool AVDGuestWipe::exists(const std::filesystem::path& path) noexcept {
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0) {
        return true;
    }
    char target[1];
    return ::readlink(path.c_str(), target, sizeof target) >= 0;
}

void AVDProfileStore::validate(const std::filesystem::path& path, bool directory) {
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0) {
        const std::error_code error(errno, std::generic_category());
        throw std::filesystem::filesystem_error(error.message(), path, error);
    }
    bool right = directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
    if (S_ISLNK(status.st_mode) || !right) {
        throw DeviceManagementError::unsafePath(path.string());
    }
}

} // namespace obrisk
