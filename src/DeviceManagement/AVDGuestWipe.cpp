#include "DeviceManagement/AVDGuestWipe.h"

#include "Runtime/OwnedDescriptor.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace {

[[noreturn]] void throwErrno(const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(std::generic_category().message(errno), path,
                                            std::error_code(errno, std::generic_category()));
}

void writeAll(int descriptor, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(descriptor) != 0) {
        throwErrno(path);
    }
}

} // namespace

void AVDGuestWipe::begin(const std::filesystem::path& folder) {
    auto marker = folder / markerName;
    auto receipt = folder / receiptName;
    if (AVDGuestWipe::exists(marker)) {
        AVDProfileStore::validate(marker, false);
    }
    if (!AVDGuestWipe::exists(receipt)) {
        return;
    }
    AVDProfileStore::validate(receipt, false);
    if (!AVDGuestWipe::exists(marker)) {
        AVDFiles::writeNew(marker, "pending\n");
    }
}

void AVDGuestWipe::finish(const std::filesystem::path& folder) {
    for (std::string_view name : {receiptName, markerName}) {
        auto item = folder / name;
        if (!AVDGuestWipe::exists(item)) {
            continue;
        }
        AVDProfileStore::validate(item, false);
        if (::unlink(item.c_str()) != 0) {
            throwErrno(item);
        }
    }
}

void AVDFiles::writeNew(const std::filesystem::path& path, std::string_view bytes) {
    OwnedDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file) {
        throwErrno(path);
    }
    writeAll(file.get(), bytes, path);
}

void AVDFiles::replace(const std::filesystem::path& path, std::string_view bytes) {
    auto temporary = path;
    temporary += ".obrisk-" + std::to_string(::getpid()) + ".tmp";
    ::unlink(temporary.c_str());
    try {
        writeNew(temporary, bytes);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        throwErrno(path);
    }
}

std::string AVDFiles::read(const std::filesystem::path& path) {
    OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        throwErrno(path);
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(path);
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace obrisk
