#include "ios_storage_handles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "input.h"

namespace obrisk::perfprobe::ios_storage::recovery {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

SystemFailure::SystemFailure(int code) : Failure(osError(code)), code_(code) { }

void systemFailure(int code) {
    throw SystemFailure(code);
}

Fd openPath(int directory, std::string_view path) {
    Fd current(::openat(directory, ".", kDirectoryFlags));
    if (current.get() < 0) {
        systemFailure(errno);
    }
    if (!path.empty() && path.front() == '/') {
        throw Failure("Expected a relative path");
    }
    std::size_t start = 0;
    while (start < path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        std::string part(path.substr(start, slash - start));
        start = slash + 1;
        if (part.empty()) {
            continue;
        }
        if (part == "." || part == "..") {
            throw Failure("Expected a relative path");
        }
        if (part.find('\0') != std::string::npos) {
            systemFailure(EINVAL);
        }
        Fd next(::openat(current.get(), part.c_str(), kDirectoryFlags));
        if (next.get() < 0) {
            systemFailure(errno);
        }
        current = std::move(next);
    }
    return current;
}

LockedDirectory::LockedDirectory(Fd handle, Mode mode) : handle_(std::move(handle)) {
    int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (::flock(handle_.get(), operation) != 0) {
        systemFailure(errno); // the handle closes with us
    }
}

LockedDirectory& LockedDirectory::operator=(LockedDirectory&& other) noexcept {
    if (this != &other) {
        unlock();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

LockedDirectory::~LockedDirectory() {
    unlock();
}

void LockedDirectory::unlock() {
    if (handle_.get() < 0) {
        return;
    }
    while (::flock(handle_.get(), LOCK_UN) != 0 && errno == EINTR) { }
}

struct stat statHandle(int fd) {
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        systemFailure(errno);
    }
    return st;
}

std::string readUpTo(int fd, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t used = 0;
    while (used < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            systemFailure(errno);
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

std::optional<struct stat> statOptional(int directory, const std::string& name) {
    struct stat st { };
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return st;
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    systemFailure(errno);
}

void writePrivateFile(int directory, const std::string& name, std::string_view bytes) {
    Fd file(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        systemFailure(errno);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            systemFailure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) {
        systemFailure(errno);
    }
    if (::close(file.release()) != 0) {
        systemFailure(errno);
    }
}

void renameNoReplace(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) {
    if (::renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_NOREPLACE) != 0) {
        systemFailure(errno);
    }
}

void syncDirectory(int directory) {
    if (::fsync(directory) != 0) {
        systemFailure(errno);
    }
}

} // namespace obrisk::perfprobe::ios_storage::recovery
