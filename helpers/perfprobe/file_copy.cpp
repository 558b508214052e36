/*
 * Recreates a directory tree under another directory by walking open descriptors, and renders
 * access lists as text for comparison. For each entry the copy is created with private
 * permissions, checked to be on the target's device, filled, and only then given its metadata.
 * Directories recurse before their own metadata is set. The first error throws and leaves what was
 * already copied in place, so cleaning up is the caller's task.
 */
#include "file_copy.h"

#include <acl/libacl.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "input.h"
#include "ios_storage.h"
#include "ios_storage_recovery.h"

namespace obrisk::perfprobe::ios_storage::file_copy {

namespace {

// A type of its own lets handlers tell a failure that already has the prefix from a plain one that
// still needs it.
class CopyFailure : public Failure {
public:
    explicit CopyFailure(const std::string& cause) : Failure("Archive copy failed: " + cause) { }
};

[[noreturn]] void copyFailure(int error) {
    throw CopyFailure(osError(error));
}

// An access control list owned by libacl.
struct Acl {
    acl_t value = nullptr;
    ~Acl() {
        if (value) {
            acl_free(value);
        }
    }
};

// libacl reaches a directory's default list only by path; the descriptor's own entry in
// /proc names exactly the open directory, so no path is resolved again.
std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The attributes the slot digest covers; access lists are copied through libacl, and
// security labels are the destination's own.
void copyAttributes(int from, int to) {
    try {
        for (const auto& name : slot::attributeNames(from)) {
            std::string value = slot::attributeValue(from, name);
            if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
                copyFailure(errno);
            }
        }
    } catch (const CopyFailure&) {
        // This handler must come before the one for the base class, which would add the prefix a
        // second time.
        throw;
    } catch (const Failure& e) {
        throw CopyFailure(e.what());
    }
}

void copyAcls(int from, int to, bool directory) {
    // The result is 1 only when the list holds more than the mode bits express. For 0 the later
    // fchmod is enough, and a file system without access lists is not an error.
    int extended = acl_extended_fd(from);
    if (extended < 0 && errno != ENOTSUP) {
        copyFailure(errno);
    }
    if (extended == 1) {
        Acl access{acl_get_fd(from)};
        if (!access.value) {
            copyFailure(errno);
        }
        if (acl_set_fd(to, access.value) != 0) {
            copyFailure(errno);
        }
    }
    if (!directory) {
        return;
    }
    Acl defaults{acl_get_file(descriptorPath(from).c_str(), ACL_TYPE_DEFAULT)};
    if (!defaults.value) {
        if (errno == ENOTSUP) {
            return;
        }
        copyFailure(errno);
    }
    // A directory without a default list yields an empty one, so there is nothing to set.
    if (acl_entries(defaults.value) > 0 &&
        acl_set_file(descriptorPath(to).c_str(), ACL_TYPE_DEFAULT, defaults.value) != 0) {
        copyFailure(errno);
    }
}

// Ownership before the mode (a change of owner clears set-id bits), the mode after the
// access list (so the group bits stay the list's mask), and the times last.
void copyMetadata(const slot::Entry& from, int to) {
    const struct stat& st = from.status;
    copyAttributes(from.fd.get(), to);
    if (::fchown(to, st.st_uid, st.st_gid) != 0) {
        copyFailure(errno);
    }
    copyAcls(from.fd.get(), to, from.directory);
    // The mask drops the file type but keeps the set-id and sticky bits: 042755 becomes 02755.
    if (::fchmod(to, st.st_mode & 07777) != 0) {
        copyFailure(errno);
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(to, times) != 0) {
        copyFailure(errno);
    }
}

void copyBytes(const slot::Entry& from, int to) {
    std::vector<char> buffer(1 << 18);
    off_t offset = 0;
    while (true) {
        // Reading at an explicit offset leaves the descriptor's own position alone, and a read
        // interrupted by a signal is repeated at the same place.
        ssize_t got = ::pread(from.fd.get(), buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            copyFailure(errno);
        }
        if (got == 0) {
            break;
        }
        try {
            recovery::writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        } catch (const Failure& e) {
            throw CopyFailure(e.what());
        }
        offset += got;
    }
    // Compares the bytes read with the size recorded in the entry, which catches a file that grew
    // or shrank meanwhile.
    if (offset != from.status.st_size) {
        throw CopyFailure("a file changed while it was copied");
    }
}

void copyInto(int source, int target, dev_t targetDevice) {
    for (const auto& name : slot::names(source)) {
        slot::Entry entry = slot::child(source, name);
        Fd copy;
        if (entry.directory) {
            // Owner-only access lets the copy be filled while others are kept out; the real mode
            // follows in copyMetadata. An existing name makes the call fail, as O_EXCL does for
            // files.
            if (::mkdirat(target, name.c_str(), 0700) != 0) {
                copyFailure(errno);
            }
            copy = Fd(::openat(target, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        } else {
            copy = Fd(
                ::openat(target, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        }
        if (copy.get() < 0) {
            copyFailure(errno);
        }
        struct stat made { };
        if (::fstat(copy.get(), &made) != 0) {
            copyFailure(errno);
        }
        // Checked before any content is written, so a mount point inside the target stops the
        // copy.
        if (made.st_dev != targetDevice) {
            throw CopyFailure("the copy crosses a filesystem");
        }
        if (entry.directory) {
            copyInto(entry.fd.get(), copy.get(), targetDevice);
        } else {
            copyBytes(entry, copy.get());
        }
        // Must follow the contents: adding children would change a directory's modification time,
        // and a read-only mode set earlier could block creating them.
        copyMetadata(entry, copy.get());
    }
}

} // namespace

void copyContents(int source, int target) {
    struct stat st { };
    if (::fstat(target, &st) != 0) {
        copyFailure(errno);
    }
    copyInto(source, target, st.st_dev);
}

std::string aclText(int fd, bool directory) {
    auto text = [](acl_t acl) {
        // Numeric IDs keep the text independent of the user and group names known to the system.
        char* chars = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
        if (!chars) {
            throw Failure("Could not read the recovery entry's ACL");
        }
        std::string out(chars);
        acl_free(chars);
        return out;
    };
    Acl access{acl_get_fd(fd)};
    if (!access.value) {
        throw Failure("Could not verify the recovery entry's ACL");
    }
    std::string out = text(access.value);
    if (directory) {
        // Here a file system without access lists is a failure, whereas copyAcls tolerates it.
        Acl defaults{acl_get_file(descriptorPath(fd).c_str(), ACL_TYPE_DEFAULT)};
        if (!defaults.value) {
            throw Failure("Could not verify the recovery entry's ACL");
        }
        out += "\ndefault:" + text(defaults.value);
    }
    return out;
}

} // namespace obrisk::perfprobe::ios_storage::file_copy
