#include "DeviceControl/Session/ControlFlowStore.h"

#include "DeviceControl/Protocol/ControlCallEvent.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Absolute, without dot segments and without a trailing separator.
fs::path standardized(const fs::path& path) {
    fs::path normal = fs::absolute(path).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// Refuses a path any of whose existing components is a symbolic link, the ancestors of the store
// included: the store never follows a link to somewhere its owner did not choose. Components past
// the first missing one cannot be links.
void refuseLinks(const fs::path& path) {
    fs::path prefix;
    for (const auto& component : standardized(path)) {
        prefix /= component;
        struct stat info { };
        if (::lstat(prefix.c_str(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                return;
            }
            throwErrno("inspect " + prefix.string());
        }
        if (S_ISLNK(info.st_mode)) {
            throw ControlInvalid("Flow storage cannot contain symbolic links.");
        }
    }
}

// Opens an existing folder without following a link at its last component.
int openFolder(const fs::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Sets a folder's mode through a descriptor, so a link swapped in after the check is not followed.
void makePrivate(const fs::path& folder) {
    OwnedDescriptor fd(openFolder(folder));
    if (!fd) {
        throwErrno("open folder " + folder.string());
    }
    if (::fchmod(fd.get(), 0700) != 0) {
        throwErrno("set permissions of " + folder.string());
    }
}

void writeFlowBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("write flow file");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Up to `limit` bytes; stops early at the end of the file.
std::string readUpTo(int fd, std::size_t limit) {
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() < limit) {
        std::size_t want = std::min(sizeof buffer, limit - bytes.size());
        ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("read flow file");
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string upperCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

ControlFlowStore::ControlFlowStore(const fs::path& root) : root_(standardized(root)) { }

const std::shared_ptr<ControlFlowStore>& ControlFlowStore::shared() {
    static const std::shared_ptr<ControlFlowStore> store =
        std::make_shared<ControlFlowStore>(Paths::process().applicationSupport() / "flows");
    return store;
}

fs::path ControlFlowStore::file(std::string_view app, std::string_view name, bool create) const {
    ControlFlow::validateIdentifier(app);
    ControlFlow::validateIdentifier(name);
    fs::path folder = root_ / std::string(app);
    if (create) {
        refuseLinks(root_);
        ensureFolder(root_, 0700);
        refuseLinks(folder);
        struct stat info { };
        if (::lstat(folder.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                throwErrno("inspect " + folder.string());
            }
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                throwErrno("create folder " + folder.string());
            }
        }
        // Whatever the folders allowed before, only their owner reaches the flows from now on.
        makePrivate(root_);
        makePrivate(folder);
    }
    refuseLinks(folder);
    fs::path target = folder / (std::string(name) + ".json");
    refuseLinks(target);
    return target;
}

void ControlFlowStore::save(std::string_view app, std::string_view name, const ControlFlow& flow) {
    std::lock_guard guard(lock_);
    fs::path target = file(app, name, true);
    std::string temporary = "." + upperCased(newControlUUID()) + ".tmp";

    // Every step below works relative to the folder's descriptor, so the checked folder is the
    // one written even if a link replaces it meanwhile.
    OwnedDescriptor folder(openFolder(target.parent_path()));
    if (!folder) {
        throw ControlError::failed("Cannot create a private flow file.");
    }
    OwnedDescriptor fd(::openat(folder.get(), temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw ControlError::failed("Cannot create a private flow file.");
    }
    struct Cleanup {
        int folder;
        const std::string& name;
        ~Cleanup() { ::unlinkat(folder, name.c_str(), 0); }
    } cleanup{folder.get(), temporary};

    if (::fchmod(fd.get(), 0600) != 0) {
        throwErrno("set permissions of flow file");
    }
    writeFlowBytes(fd.get(), JSONValue(flow.calls()).encoded());
    if (::fsync(fd.get()) != 0) {
        throwErrno("flush flow file");
    }
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), target.filename().c_str()) != 0) {
        throw ControlError::failed("Cannot save flow atomically.");
    }
    // The rename itself survives a crash only once the folder is flushed too.
    ::fsync(folder.get());
}

ControlFlow ControlFlowStore::load(std::string_view app, std::string_view name) {
    std::lock_guard guard(lock_);
    fs::path target = file(app, name, false);
    ControlError missing =
        ControlError::notFound("No saved flow " + std::string(name) + " for " + std::string(app) + ".");

    OwnedDescriptor folder(openFolder(target.parent_path()));
    if (!folder) {
        throw missing;
    }
    // Non-blocking so that a named pipe put in a flow's place cannot hold the store.
    OwnedDescriptor fd(
        ::openat(folder.get(), target.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        throw missing;
    }
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0) {
        throwErrno("inspect flow file");
    }
    if (!S_ISREG(info.st_mode)) {
        throw missing;
    }

    std::string bytes = readUpTo(fd.get(), maxFileBytes + 1);
    if (bytes.size() > maxFileBytes) {
        throw ControlInvalid("Saved flow exceeds 1 MiB.");
    }
    return ControlFlow(JSONValue::parse(bytes));
}

} // namespace obrisk
