#include "Devices/Common/LocalLanding.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace locallanding_detail {

[[noreturn]] void folderThere(const std::filesystem::path& local) {
    throw ControlError::failed(local.string() + " is a folder. Choose a new path.");
}

[[noreturn]] void notWritten(const std::filesystem::path& local, int error) {
    throw ControlError::failed("Couldn't write " + local.string() + ": " + std::strerror(error));
}

bool isFolder(const std::filesystem::path& path) {
    struct stat facts { };
    return ::lstat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

} // namespace locallanding_detail

LocalLanding::LocalLanding(std::filesystem::path local) : local_(std::move(local)) {
    refuseFolder(local_);
    std::filesystem::path parent = local_.parent_path().empty() ? "." : local_.parent_path();
    std::string pattern = (parent / ".obrisk-pull-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        locallanding_detail::notWritten(local_, errno);
    }
    folder_ = pattern;
}

LocalLanding::~LocalLanding() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void LocalLanding::refuseFolder(const std::filesystem::path& local) {
    if (locallanding_detail::isFolder(local)) {
        locallanding_detail::folderThere(local);
    }
}

void LocalLanding::place() {
    using namespace locallanding_detail;
    const std::filesystem::path made = item();
    const bool folder = isFolder(made);
    // A rename replaces a file or a link by name, never what a link points at. A folder cannot be
    // renamed over a file, so for one the file goes first; unlink never removes a folder, so one
    // that appeared meanwhile is refused below rather than lost.
    if (folder && ::unlink(local_.c_str()) != 0 && errno != ENOENT) {
        int error = errno;
        refuseFolder(local_);
        notWritten(local_, error);
    }
    int placed = folder ? ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, local_.c_str(), RENAME_NOREPLACE)
                        : ::rename(made.c_str(), local_.c_str());
    if (placed != 0) {
        int error = errno;
        if (isFolder(local_)) {
            folderThere(local_); // a folder took the name meanwhile
        }
        notWritten(local_, error);
    }
}

} // namespace obrisk
