#pragma once

// A private folder on another file system than `apartFrom`, as the removable volume a person keeps
// copies on: made in /dev/shm when that is a tmpfs of its own, nothing when there is none (the
// caller skips what needs it).
//
//   std::optional<PrivateFolder> volume = otherVolume("storage-archive-test", device.data());

#include "Runtime/Paths.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace obrisk::testing {

inline std::optional<PrivateFolder> otherVolume(std::string_view prefix,
                                                const std::filesystem::path& apartFrom) {
    struct statfs shm { };
    struct stat here {
    }, there{};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC ||
        ::stat(apartFrom.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev) {
        return std::nullopt;
    }
    return PrivateFolder(prefix, "/dev/shm");
}

} // namespace obrisk::testing
