#include "Runtime/PrivateEntry.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace obrisk {

bool isPrivateEntry(const struct stat& info, EntryKind kind) noexcept {
    const bool rightKind = kind == EntryKind::folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    return rightKind && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

OwnedDescriptor openPrivate(int at, const std::string& path, EntryKind kind) noexcept {
    // Non-blocking, so that a pipe planted under the name cannot hold the open; a regular file reads
    // the same either way.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (kind == EntryKind::folder ? O_DIRECTORY : 0);
    OwnedDescriptor opened(::openat(at, path.c_str(), flags));
    struct stat info { };
    if (!opened || ::fstat(opened.get(), &info) != 0 || !isPrivateEntry(info, kind)) {
        return {};
    }
    return opened;
}

std::vector<std::string> privateFolderNames(int folder) {
    std::vector<std::string> names;
    // The listing reads through a descriptor of its own: closing it leaves `folder` open.
    DIR* listing = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    return names;
}

std::optional<std::string> readPrivateFile(int folder, const std::string& name, std::size_t limit) {
    OwnedDescriptor file = openPrivate(folder, name, EntryKind::file);
    if (!file) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > limit) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace obrisk
