#include "ios_storage_reclaim.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "file_copy.h"
#include "input.h"
#include "ios_storage_archive.h"

namespace obrisk::perfprobe::ios_storage::reclaim {

using archive::Archive;
using json::Out;
using json::OutArray;
using json::OutObject;
using recovery::Device;
using recovery::LockedDirectory;

namespace {

// The local set as found: its current name, its locked directory, and whether it already
// carries the finishing name.
struct Local {
    std::string name;
    LockedDirectory directory;
    bool resuming = false;
};

Local openLocal(const Device& device, const std::string& token, LockedDirectory::Mode lock) {
    std::string staged = recovery::recoveryName(token);
    std::string finishing = finishingName(token);
    bool hasStaged = recovery::statOptional(device.directory.get(), staged).has_value();
    bool hasFinishing = recovery::statOptional(device.directory.get(), finishing).has_value();
    if (!hasStaged && !hasFinishing) {
        throw Failure("No staged recovery set exists to reclaim");
    }
    if (hasStaged && hasFinishing) {
        throw Failure("Two local recovery directories exist for this archive");
    }
    std::string name = hasStaged ? staged : finishing;
    return Local{name, LockedDirectory(slot::directoryChild(device.directory.get(), name), lock), !hasStaged};
}

struct stat fstatOf(int fd) {
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        systemFailure(errno);
    }
    return st;
}

bool sameChange(const struct stat& a, const struct stat& b) {
    return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The name still holds the object that was opened, and a file was not touched since.
void unchanged(int directory, const std::string& name, const struct stat& recorded, bool isDirectory) {
    struct stat st { };
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        systemFailure(errno);
    }
    bool same = st.st_dev == recorded.st_dev && st.st_ino == recorded.st_ino &&
                (isDirectory ? S_ISDIR(st.st_mode)
                             : (S_ISREG(st.st_mode) && st.st_nlink == 1 && sameChange(st, recorded)));
    if (!same) {
        throw Failure("A staged entry changed during reclaim");
    }
}

void remove(int directory, const std::string& name, const struct stat& recorded, bool isDirectory) {
    unchanged(directory, name, recorded, isDirectory);
    if (::unlinkat(directory, name.c_str(), isDirectory ? AT_REMOVEDIR : 0) != 0) {
        systemFailure(errno);
    }
    recovery::syncDirectory(directory);
}

// Access lists read from the open entry; the entry must not change while they are read.
std::string acl(const slot::Entry& entry) {
    auto check = [&] {
        struct stat st = fstatOf(entry.fd.get());
        if (st.st_dev != entry.status.st_dev || st.st_ino != entry.status.st_ino ||
            !sameChange(st, entry.status)) {
            throw Failure("A recovery entry changed while checking its ACL");
        }
    };
    check();
    std::string text = file_copy::aclText(entry.fd.get(), entry.directory);
    check();
    return text;
}

std::array<unsigned char, 32> fileDigest(int fd) {
    std::uint64_t total = 0;
    return slot::contentDigest(fd, total);
}

std::uint64_t allocated(const struct stat& st) {
    return st.st_blocks < 0 ? 0 : static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::string joined(const std::string& path, const std::string& name) {
    return path + "/" + name;
}

// Compares one directory level with the archive, below it first, deleting local entries
// after their comparison when asked to. Returns the allocated bytes of the local entries.
std::uint64_t contents(int local, const std::string& localPath, int copy, bool resuming, bool removing) {
    auto names = slot::names(local);
    if (!resuming && slot::names(copy) != names) {
        throw Failure("Staged entries differ from the archive");
    }
    std::uint64_t total = 0;
    for (const auto& name : names) {
        slot::Entry mine = slot::child(local, name);
        slot::Entry theirs = slot::child(copy, name);
        if (mine.directory != theirs.directory) {
            throw Failure("A staged entry and its archive have different types");
        }
        Sha256 mineAttributes, theirAttributes;
        slot::xattrs(mine.fd.get(), mineAttributes);
        slot::xattrs(theirs.fd.get(), theirAttributes);
        const struct stat& a = mine.status;
        const struct stat& b = theirs.status;
        std::string path = joined(localPath, name);
        // A directory whose entries an earlier run deleted has a newer time.
        bool timesCount = !(mine.directory && resuming);
        bool same = a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid &&
                    (!timesCount ||
                     (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec)) &&
                    mineAttributes.finish() == theirAttributes.finish() && acl(mine) == acl(theirs) &&
                    (mine.directory ||
                     (a.st_size == b.st_size && fileDigest(mine.fd.get()) == fileDigest(theirs.fd.get())));
        if (!same) {
            throw Failure("Staged entry differs from the archive: " + path);
        }
        unchanged(local, name, a, mine.directory);
        unchanged(copy, name, b, theirs.directory);
        total += allocated(a);
        if (mine.directory) {
            total += contents(mine.fd.get(), path, theirs.fd.get(), resuming, removing);
        }
        if (removing) {
            remove(local, name, a, mine.directory);
        }
    }
    return total;
}

std::uint64_t slots(const Device& device, const Local& local, const Archive& archive, bool removing) {
    const auto& receipt = archive.manifest.receipt;
    std::size_t n = receipt.targets.size();
    auto names = slot::names(local.directory.get());
    for (const auto& name : names) {
        bool expected = name == "receipt.json";
        for (std::size_t j = 0; !expected && j < n; ++j) {
            expected = name == std::to_string(j);
        }
        if (!expected) {
            throw Failure("The staged recovery directory contains unexpected entries");
        }
    }
    if (!local.resuming && names.size() != n + 1) {
        throw Failure("The staged recovery directory contains unexpected entries");
    }

    auto receiptStatus = recovery::statOptional(local.directory.get(), "receipt.json");
    if (receiptStatus) {
        const char* const differs = "The staged recovery receipt differs from the archive";
        if (!S_ISREG(receiptStatus->st_mode) || receiptStatus->st_nlink != 1) {
            throw Failure(differs);
        }
        recovery::Receipt mine = recovery::loadReceipt(local.directory.get());
        if (recovery::receiptJson(mine).compact() != recovery::receiptJson(receipt).compact()) {
            throw Failure(differs);
        }
        if (!local.resuming) {
            archive::requireComplete(device, local.directory.get(), receipt);
        }
    } else if (!local.resuming || !names.empty()) {
        throw Failure("The local reclaim receipt is missing");
    }

    std::uint64_t total = 0;
    std::string setPath = joined(device.path, local.name);
    for (std::size_t j = 0; j < n; ++j) {
        std::string slotName = std::to_string(j);
        // The archive's copy is proven against its manifest before anything of the slot goes.
        Fd bucket = archive::verifiedBucket(archive, j);
        if (local.resuming && std::find(names.begin(), names.end(), slotName) == names.end()) {
            continue;
        }
        slot::Entry mine = slot::child(local.directory.get(), slotName);
        if (!mine.directory) {
            throw Failure("Expected a staged storage directory");
        }
        total += contents(mine.fd.get(), joined(setPath, slotName), bucket.get(), local.resuming, removing);
        if (removing) {
            remove(local.directory.get(), slotName, mine.status, true);
        }
    }
    if (removing && receiptStatus) {
        remove(local.directory.get(), "receipt.json", *receiptStatus, false);
    }
    return total;
}

struct Plan {
    std::string expect;
    std::uint64_t bytes = 0;
};

Plan plan(const Device& device, const Local& local, const Archive& archive) {
    Plan p;
    p.bytes = slots(device, local, archive, false);
    Out input = OutArray{Out("storage-reclaim-v1"),
                         recovery::identityJson(recovery::identityOf(fstatOf(local.directory.get()))),
                         recovery::identityJson(recovery::identityOf(fstatOf(archive.directory.get()))),
                         Out(checkedPath(archive.path)), archive::manifestJson(archive.manifest)};
    Sha256 sha;
    sha.update(input.compact());
    p.expect = "sha256:" + sha.hex();
    return p;
}

} // namespace

std::string finishingName(const std::string& token) {
    std::string name = recovery::recoveryName(token);
    return ".storage-reclaiming-" + name.substr(std::string_view(".storage-recovery-").size());
}

Out preview(const Request& request, const std::string& token, const std::string& destination) {
    Device device = recovery::openDevice(request);
    Local local = openLocal(device, token, LockedDirectory::Mode::Shared);
    Archive archive = archive::openArchive(device, request, token, destination);
    Plan p = plan(device, local, archive);
    return OutObject{{"expect", Out(p.expect)},
                     {"archive_directory", Out(checkedPath(archive.path))},
                     {"allocated_bytes", Out(p.bytes)},
                     {"resuming", Out(local.resuming)}};
}

Out reclaim(const Request& request, const std::string& token, const std::string& destination,
            const std::string& confirm) {
    Device device = recovery::openDevice(request);
    Local local = openLocal(device, token, LockedDirectory::Mode::Exclusive);
    Archive archive = archive::openArchive(device, request, token, destination);
    if (plan(device, local, archive).expect != confirm) {
        throw Failure("Preview the current recovery set and archive before reclaiming");
    }
    struct stat set = fstatOf(local.directory.get());
    unchanged(device.directory.get(), local.name, set, true);
    if (!local.resuming) {
        // From here on the set is no longer restorable; staging and import wait for its end.
        std::string finishing = finishingName(token);
        recovery::renameNoReplace(device.directory.get(), local.name, device.directory.get(), finishing);
        recovery::syncDirectory(device.directory.get());
        local.name = finishing;
        local.resuming = true;
    }
    std::uint64_t removed = slots(device, local, archive, true);
    remove(device.directory.get(), local.name, set, true);
    return OutObject{{"archive_directory", Out(checkedPath(archive.path))},
                     {"removed_allocated_bytes", Out(removed)}};
}

} // namespace obrisk::perfprobe::ios_storage::reclaim
