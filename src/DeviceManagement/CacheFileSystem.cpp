/*
 * Measures a cache folder, checks that it is still the one recorded, and empties it without
 * removing the folder itself. inspect walks the tree and returns its size with the root's device
 * and inode; validate compares these with a record, and clearContents checks the identity again on
 * the descriptor it deletes through. Walking and deleting work relative to open folders, do not
 * follow links and stop with an error at another file system. inspect can be cancelled, while
 * deletion takes no stop token and runs until it is done or fails.
 */
#include "DeviceManagement/CacheFileSystem.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/Cancellation.h"
#include "Runtime/OwnedDescriptor.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk::CacheFileSystem {

namespace fs = std::filesystem;

namespace {

// Works on the text alone. "/a/b/../c/" becomes "/a/c/" and then "/a/c"; the size test keeps a
// lone "/" from becoming empty.
std::filesystem::path standardized(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

[[noreturn]] void posixFailure(int code) {
    throw std::system_error(code, std::generic_category());
}

// Deletes depth first, since a folder can be removed only once it is empty. The root path is used
// for error messages only; each entry is reached through its parent's descriptor. A throw partway
// leaves what was already deleted gone.
void removeContents(int descriptor, const fs::path& root) {
    struct stat rootStatus { };
    if (::fstat(descriptor, &rootStatus) != 0) {
        posixFailure(EIO);
    }
    // closedir also closes the descriptor its stream was made from, so the stream gets a duplicate
    // and the caller's descriptor stays open for the calls below.
    int duplicate = ::dup(descriptor);
    if (duplicate < 0) {
        posixFailure(EIO);
    }
    DIR* stream = ::fdopendir(duplicate);
    if (!stream) {
        ::close(duplicate);
        posixFailure(EIO);
    }
    struct StreamCloser {
        DIR* stream;
        ~StreamCloser() { ::closedir(stream); }
    } closer{stream};
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each read because the calls in the loop body may have set it.
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (!entry) {
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat status { };
        // Looks at a link itself, not its target, so a link to a folder goes to the plain unlink
        // below and its target is left alone.
        if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            throw DeviceManagementError::cacheChanged();
        }
        if (status.st_dev != rootStatus.st_dev) {
            throw DeviceManagementError::unsafePath(root.string());
        }
        if (S_ISDIR(status.st_mode)) {
            OwnedDescriptor child(
                ::openat(descriptor, entry->d_name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
            if (!child) {
                throw DeviceManagementError::unsafePath(root.string());
            }
            // The name may have come to mean something else between the status call and the open,
            // so the device is checked again on the folder actually opened.
            struct stat opened { };
            if (::fstat(child.get(), &opened) != 0 || opened.st_dev != rootStatus.st_dev) {
                throw DeviceManagementError::unsafePath(root.string());
            }
            removeContents(child.get(), root);
            // Gives up the emptied folder's descriptor before the folder is removed.
            child = OwnedDescriptor();
            if (::unlinkat(descriptor, entry->d_name, AT_REMOVEDIR) != 0) {
                posixFailure(EIO);
            }
        } else if (::unlinkat(descriptor, entry->d_name, 0) != 0) {
            posixFailure(EIO);
        }
    }
    if (errno != 0) {
        posixFailure(errno);
    }
}

} // namespace

// Links are resolved as far as the path exists. If resolving fails, the path is only tidied as
// text, so a result comes back either way.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    return standardized(error ? path : canonical);
}

// Compares text, so both paths should already be in the form resolved gives. "/a/bc" starts with
// "/a/b", but the next character is "c" and not "/", so it is not within it.
bool within(const fs::path& inner, const fs::path& outer) {
    const std::string& innerText = inner.native();
    const std::string& outerText = outer.native();
    if (innerText == outerText) {
        return true;
    }
    if (outerText == "/") {
        return innerText.starts_with('/');
    }
    return innerText.size() > outerText.size() && innerText.starts_with(outerText) &&
           innerText[outerText.size()] == '/';
}

Measurement inspect(const fs::path& path, const fs::path& root, const std::stop_token& stop) {
    // The path must still lead to the recorded root; a link on the way that now points elsewhere
    // is refused before anything is read.
    if (resolved(path) != root) {
        throw DeviceManagementError::unsafePath(path.string());
    }
    struct stat rootStatus { };
    if (::lstat(root.c_str(), &rootStatus) != 0 || !S_ISDIR(rootStatus.st_mode)) {
        throw DeviceManagementError::unsafePath(root.string());
    }
    Measurement measured{0, static_cast<std::uint64_t>(rootStatus.st_dev),
                         static_cast<std::uint64_t>(rootStatus.st_ino)};
    // Each entry is looked at relative to its open folder: a cache holds hundreds of thousands of
    // files, and a whole path to each cost a walk of every folder above it. A path is made only for
    // a folder to go into and for a link to check.
    struct Folder {
        std::unique_ptr<DIR, int (*)(DIR*)> stream;
        fs::path path;
    };
    auto opened = [](int descriptor, fs::path path) {
        DIR* stream = descriptor < 0 ? nullptr : ::fdopendir(descriptor);
        if (!stream && descriptor >= 0) {
            ::close(descriptor);
        }
        return Folder{{stream, &::closedir}, std::move(path)};
    };
    // A stack of open folders stands in for recursion: the last one is read until it ends, and a
    // folder found on the way is pushed and finished first. Its depth is also the number of
    // descriptors held open.
    std::vector<Folder> open;
    open.push_back(opened(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), root));
    if (!open.back().stream) {
        throw DeviceManagementError::unsafePath(root.string());
    }
    std::uint64_t count = 0;
    while (!open.empty()) {
        Folder& folder = open.back();
        errno = 0;
        const dirent* item = ::readdir(folder.stream.get());
        if (!item) {
            if (errno != 0) {
                posixFailure(errno);
            }
            open.pop_back();
            continue;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Checked once per 512 entries, so a stop takes effect within that many.
        if (++count % 512 == 0) {
            throwIfCancelled(stop);
        }
        const int at = ::dirfd(folder.stream.get());
        struct stat status { };
        if (::fstatat(at, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            throw DeviceManagementError::cacheChanged();
        }
        if (S_ISLNK(status.st_mode)) {
            const fs::path entry = folder.path / name;
            // A link may stay if its target lies inside the root. It is not followed either way,
            // so the target is not measured through it.
            if (!within(resolved(entry), root)) {
                throw DeviceManagementError::unsafePath(entry.string());
            }
        }
        if (static_cast<std::uint64_t>(status.st_dev) != measured.device) {
            throw DeviceManagementError::unsafePath((folder.path / name).string());
        }
        // Counts allocated space, not file length: st_blocks is in units of 512 bytes, so 8 blocks
        // add 4096. Subfolders add their own blocks, the root does not.
        measured.bytes += static_cast<std::int64_t>(status.st_blocks) * 512;
        if (S_ISDIR(status.st_mode)) {
            Folder inside =
                opened(::openat(at, item->d_name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC),
                       folder.path / name);
            if (!inside.stream) {
                posixFailure(errno != 0 ? errno : EIO);
            }
            open.push_back(std::move(inside)); // `folder` is not used after this
        }
    }
    return measured;
}

// Throws unless the root is the same folder as recorded and its size is about the same.
void validate(const CacheRecord& record, const std::stop_token& stop) {
    Measurement now = inspect(record.item.path, record.root, stop);
    if (now.device != record.device || now.inode != record.inode) {
        throw DeviceManagementError::unsafePath(record.item.path.string());
    }
    double old = static_cast<double>(record.item.bytes);
    // Up to a tenth either way is accepted: for a recorded 1024000 bytes, a change of 102400
    // passes and 102912 throws. With a recorded size of 0, anything but 0 throws.
    if (std::fabs(static_cast<double>(now.bytes) - old) > old * 0.1) {
        throw DeviceManagementError::cacheChanged();
    }
}

void clearContents(const CacheRecord& record) {
    OwnedDescriptor root(::open(record.root.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        throw DeviceManagementError::unsafePath(record.root.string());
    }
    struct stat status { };
    // The identity is read from the open descriptor and deletion uses that same descriptor, so a
    // folder put at this path afterwards is not the one emptied.
    if (::fstat(root.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_dev) != record.device ||
        static_cast<std::uint64_t>(status.st_ino) != record.inode) {
        throw DeviceManagementError::unsafePath(record.root.string());
    }
    removeContents(root.get(), record.root);
}

// Looks at the folder's direct entries only. A name such as "build.lock" counts whatever kind of
// entry it is, and a folder that cannot be listed gives false.
bool hasLockFile(const fs::path& folder) noexcept {
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        if (entries->path().filename().native().ends_with(".lock")) {
            return true;
        }
    }
    return false;
}

} // namespace obrisk::CacheFileSystem
