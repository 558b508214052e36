#include "Devices/Simulator/Controller/SimContainer.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/LocalLanding.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Paths.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace simcontainer_detail {

[[noreturn]] void systemFailure(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] void outside(const std::string& path) {
    throw ControlError::failed(path + " is outside the place it can be reached from.");
}

[[noreturn]] void missing(const std::string& path) {
    throw ControlError::notFound(path + " doesn't exist there.");
}

// Opens `name` below `folder` as a folder, never through a link; with `create` a missing one is
// made first.
OwnedDescriptor openFolder(int folder, const std::string& name, const std::string& path, bool create) {
    OwnedDescriptor opened(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened && errno == ENOENT && create) {
        if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST) {
            systemFailure("Cannot make a folder for " + path);
        }
        opened =
            OwnedDescriptor(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!opened) {
        if (errno == ENOENT) {
            missing(path);
        }
        struct stat facts { };
        if ((errno == ELOOP || errno == ENOTDIR) &&
            ::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(facts.st_mode)) {
            outside(path);
        }
        systemFailure("Cannot open " + path);
    }
    return opened;
}

// Opens the item `name` below `folder` without following a link, with the facts of what it opened.
OwnedDescriptor openItem(int folder, const std::string& name, const std::string& path, struct stat& facts) {
    OwnedDescriptor item(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!item) {
        if (errno == ENOENT) {
            missing(path);
        }
        if (errno == ELOOP) {
            outside(path);
        }
        systemFailure("Cannot open " + path);
    }
    if (::fstat(item.get(), &facts) != 0) {
        systemFailure("Cannot read " + path);
    }
    return item;
}

void copyAll(int from, int to, const std::string& what) {
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            systemFailure("Cannot read " + what);
        }
        if (count == 0) {
            return;
        }
        ssize_t written = 0;
        while (written < count) {
            ssize_t step = ::write(to, buffer + written, static_cast<std::size_t>(count - written));
            if (step < 0 && errno == EINTR) {
                continue;
            }
            if (step <= 0) {
                systemFailure("Cannot write " + what);
            }
            written += step;
        }
    }
}

// The names in the folder open as `folder`, without "." and "..".
std::vector<std::string> folderNames(int folder, const std::string& path) {
    OwnedDescriptor listed(::dup(folder));
    DIR* stream = listed ? ::fdopendir(listed.get()) : nullptr;
    if (!stream) {
        systemFailure("Cannot list " + path);
    }
    listed.release(); // the stream's now: closedir closes it
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(stream)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Copies what the folder open as `from` holds into the empty folder open as `to`: folders and
// regular files with their contents, links as links. Nothing is opened through a link, so nothing
// outside the container is read; sockets, pipes and devices have no contents and are left out.
// The copy's own folders, `made`, are passed over wherever they turn up, so a folder copied into
// itself does not copy its copy without end.
void copyFolder(int from, int to, const std::string& path, const std::vector<FolderIdentity>& made) {
    for (const std::string& name : folderNames(from, path)) {
        const std::string inner = path.empty() ? name : path + "/" + name;
        struct stat facts { };
        if (::fstatat(from, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
            systemFailure("Cannot read " + inner);
        }
        if (S_ISLNK(facts.st_mode)) {
            std::string target(static_cast<std::size_t>(facts.st_size) + 1, '\0');
            ssize_t length = ::readlinkat(from, name.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
                systemFailure("Cannot read the link " + inner);
            }
            target.resize(static_cast<std::size_t>(length));
            if (::symlinkat(target.c_str(), to, name.c_str()) != 0) {
                systemFailure("Cannot copy the link " + inner);
            }
        } else if (S_ISDIR(facts.st_mode)) {
            if (std::any_of(made.begin(), made.end(), [&](const FolderIdentity& own) {
                    return facts.st_dev == own.device && facts.st_ino == own.inode;
                })) {
                continue;
            }
            OwnedDescriptor source = openFolder(from, name, inner, false);
            if (::mkdirat(to, name.c_str(), 0755) != 0) {
                systemFailure("Cannot make the folder " + inner);
            }
            copyFolder(source.get(), openFolder(to, name, inner, false).get(), inner, made);
        } else if (S_ISREG(facts.st_mode)) {
            struct stat opened { };
            OwnedDescriptor source = openItem(from, name, inner, opened);
            if (!S_ISREG(opened.st_mode)) {
                continue; // replaced by something else while the folder was copied
            }
            OwnedDescriptor target(
                ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!target) {
                systemFailure("Cannot create " + inner);
            }
            copyAll(source.get(), target.get(), inner);
        }
    }
}

// Removes `name` below `folder` with everything in it, never through a link; what cannot be
// removed stays.
void removeTree(int folder, const std::string& name) noexcept {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) {
        return;
    }
    OwnedDescriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner) {
        try {
            for (const std::string& each : folderNames(inner.get(), name)) {
                removeTree(inner.get(), each);
            }
        } catch (...) { }
    }
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// Copies the folder open as `from` into the new empty folder open as `to`, passing over `to` and
// the folder open as `holder` (the private folder it was made in, when there is one).
void copyInto(int from, int to, const std::string& path, int holder = -1) {
    struct stat own { };
    struct stat held { };
    if (::fstat(to, &own) != 0 || (holder >= 0 && ::fstat(holder, &held) != 0)) {
        systemFailure("Cannot read " + path);
    }
    std::vector<FolderIdentity> made{{own.st_dev, own.st_ino}};
    if (holder >= 0) {
        made.push_back({held.st_dev, held.st_ino});
    }
    copyFolder(from, to, path, made);
}

} // namespace simcontainer_detail

std::filesystem::path SimContainer::contained(const std::string& path, const std::filesystem::path& root) {
    std::string relative = path;
    relative.erase(0, relative.find_first_not_of('/') == std::string::npos ? relative.size()
                                                                           : relative.find_first_not_of('/'));
    std::string base = (root.lexically_normal() / "").string();
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::filesystem::path candidate = (std::filesystem::path(base) / relative).lexically_normal();
    std::string text = candidate.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    if (text != base && !text.starts_with(base + "/")) {
        simcontainer_detail::outside(path);
    }
    return text;
}

std::vector<std::string> SimContainer::components(const std::string& path) const {
    std::filesystem::path inside = contained(path, root_);
    std::filesystem::path base = contained("", root_);
    std::vector<std::string> parts;
    for (const auto& part : inside.lexically_relative(base)) {
        if (!part.empty() && part != ".") {
            parts.push_back(part.string());
        }
    }
    return parts;
}

std::vector<ControlFileEntry> SimContainer::list(const std::string& path) const {
    using namespace simcontainer_detail;
    std::vector<std::string> parts = components(path);
    OwnedDescriptor folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT) {
            missing(path);
        }
        systemFailure("Cannot open " + root_.string());
    }
    std::string prefix;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        struct stat facts { };
        OwnedDescriptor next = openItem(folder.get(), parts[at], path, facts);
        if (!S_ISDIR(facts.st_mode)) {
            errno = ENOTDIR;
            systemFailure("Cannot list " + path);
        }
        folder = std::move(next);
        prefix += parts[at] + "/";
    }
    std::vector<ControlFileEntry> entries;
    for (const std::string& name : folderNames(folder.get(), path)) {
        ControlFileEntry row{prefix + name, false, std::nullopt};
        struct stat facts { };
        if (::fstatat(folder.get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0) {
            row.isDirectory = S_ISDIR(facts.st_mode);
            if (!row.isDirectory) {
                row.size = static_cast<std::uint64_t>(facts.st_size);
            }
        }
        entries.push_back(std::move(row));
    }
    return entries; // in the order of their paths: the names are sorted, the prefix is shared
}

void SimContainer::push(const std::filesystem::path& local, const std::string& path) const {
    using namespace simcontainer_detail;
    std::vector<std::string> parts = components(path);
    if (parts.empty()) {
        throw ControlError::failed("Name a file inside the app's data, not its whole folder.");
    }
    // What is pushed is this computer's own, so a link given for it is followed, as a copy by
    // hand would.
    OwnedDescriptor source(::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat sourceFacts { };
    if (!source || ::fstat(source.get(), &sourceFacts) != 0) {
        systemFailure("Cannot open " + local.string());
    }
    const bool wholeFolder = S_ISDIR(sourceFacts.st_mode);
    if (!S_ISREG(sourceFacts.st_mode) && !wholeFolder) {
        throw ControlError::failed(local.string() +
                                   " is neither a file nor a folder, so it can't be pushed.");
    }
    OwnedDescriptor folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        systemFailure("Cannot open " + root_.string());
    }
    for (std::size_t at = 0; at + 1 < parts.size(); ++at) {
        folder = openFolder(folder.get(), parts[at], path, true);
    }
    const std::string& name = parts.back();
    struct stat existing { };
    if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            throw ControlError::failed(path + " is a folder. Name " +
                                       (wholeFolder ? "a new path for the folder." : "the file to write."));
        }
        // A file or a link is replaced by what is pushed; a link's target is never touched.
        if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
            systemFailure("Cannot replace " + path);
        }
    }
    if (wholeFolder) {
        if (::mkdirat(folder.get(), name.c_str(), 0755) != 0) {
            systemFailure("Cannot create " + path);
        }
        // The folder is new and ours, so a copy that stops half way is removed whole.
        try {
            copyInto(source.get(), openFolder(folder.get(), name, path, false).get(), local.string());
        } catch (...) {
            removeTree(folder.get(), name);
            throw;
        }
        return;
    }
    OwnedDescriptor target(
        ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!target) {
        systemFailure("Cannot create " + path);
    }
    copyAll(source.get(), target.get(), path);
}

void SimContainer::pull(const std::string& path, const std::filesystem::path& local) const {
    using namespace simcontainer_detail;
    std::vector<std::string> parts = components(path);
    OwnedDescriptor folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        systemFailure("Cannot open " + root_.string());
    }
    for (std::size_t at = 0; at + 1 < parts.size(); ++at) {
        folder = openFolder(folder.get(), parts[at], path, false);
    }
    struct stat facts { };
    OwnedDescriptor source =
        parts.empty() ? std::move(folder) : openItem(folder.get(), parts.back(), path, facts);
    if (parts.empty() && ::fstat(source.get(), &facts) != 0) {
        systemFailure("Cannot read " + root_.string());
    }
    if (!S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode)) {
        throw ControlError::failed(path + " is neither a file nor a folder, so it can't be pulled.");
    }
    if (local.has_parent_path()) {
        ensureFolder(local.parent_path(), 0755);
    }
    LocalLanding landing(local);
    const std::filesystem::path made = landing.item();
    if (S_ISDIR(facts.st_mode)) {
        if (::mkdir(made.c_str(), 0755) != 0) {
            systemFailure("Cannot create " + local.string());
        }
        OwnedDescriptor target(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        OwnedDescriptor holder(
            ::open(made.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target || !holder) {
            systemFailure("Cannot open " + local.string());
        }
        copyInto(source.get(), target.get(), "", holder.get());
    } else {
        OwnedDescriptor target(
            ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!target) {
            systemFailure("Cannot create " + local.string());
        }
        copyAll(source.get(), target.get(), local.string());
    }
    landing.place();
}

std::optional<std::string> SimContainer::read(const std::string& path, std::size_t limit) const {
    using namespace simcontainer_detail;
    std::vector<std::string> parts = components(path);
    OwnedDescriptor folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || parts.empty()) {
        return std::nullopt;
    }
    try {
        for (std::size_t at = 0; at + 1 < parts.size(); ++at) {
            folder = openFolder(folder.get(), parts[at], path, false);
        }
        struct stat facts { };
        OwnedDescriptor file = openItem(folder.get(), parts.back(), path, facts);
        if (!S_ISREG(facts.st_mode) || static_cast<std::uint64_t>(facts.st_size) > limit) {
            return std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(facts.st_size), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            done += static_cast<std::size_t>(count);
        }
        bytes.resize(done);
        return bytes;
    } catch (const ControlError&) {
        return std::nullopt;
    }
}

} // namespace obrisk
