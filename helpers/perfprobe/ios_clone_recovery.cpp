// Records of the clone recovery directory and the primitives that open a clone through
// handles, read links with their identities, read the receipt and remove work directories.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "input.h"
#include "ios_clone_repair.h"

namespace obrisk::perfprobe::ios_clone::repair {

using ios_storage::recovery::openPath;
using ios_storage::recovery::readUpTo;
using ios_storage::recovery::statHandle;
using ios_storage::recovery::syncDirectory;
using ios_storage::recovery::systemFailure;
using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;

namespace {

const std::string& pathText(const std::string& path) {
    if (!json::validUtf8(path)) {
        throw Failure("path contains invalid UTF-8 characters");
    }
    return path;
}

// Reads a record whose unknown keys are skipped.
template <class Field>
void readSkipping(const Value& value, const json::RecordShape& shape, Field&& field) {
    json::readRecord(value, shape, std::forward<Field>(field));
}

// An identity is a two-element array, device then inode, as identityJson writes it. The length is
// settled before items 0 and 1 are read; a third element is reported at its own position, a
// missing one at the end of the array.
Identity readIdentity(const Value& v) {
    if (v.kind != json::Kind::Array) {
        json::invalidType(v, "tuple struct Identity");
    }
    if (v.items.size() < 2) {
        json::fail("invalid length " + std::to_string(v.items.size()) +
                       ", expected tuple struct Identity with 2 elements",
                   v.end);
    }
    if (v.items.size() > 2) {
        json::fail("trailing characters", v.items[2].start + 1);
    }
    return Identity{json::readUnsigned(v.items[0], UINT64_MAX, "u64"),
                    json::readUnsigned(v.items[1], UINT64_MAX, "u64")};
}

// The index passed to the callback follows the key list of the shape, here and in the readers
// below, so the list and the branches have to change together.
Link readLink(const Value& v) {
    static const json::RecordShape shape{"Link", {"identity", "target"}, {true, true}, 2, true};
    Link link;
    readSkipping(v, shape, [&](std::size_t i, const Value& f) {
        if (i == 0) {
            link.identity = readIdentity(f);
        } else {
            link.target = json::readString(f);
        }
    });
    return link;
}

Change readChange(const Value& v) {
    static const json::RecordShape shape{
        "Change", {"path", "parent", "original", "replacement"}, {true, true, true, true}, 4, true};
    Change c;
    readSkipping(v, shape, [&](std::size_t i, const Value& f) {
        if (i == 0) {
            c.path = json::readString(f);
        } else if (i == 1) {
            c.parent = readIdentity(f);
        } else if (i == 2) {
            c.original = readLink(f);
        } else {
            c.replacement = json::readString(f);
        }
    });
    return c;
}

Entry readEntry(const Value& v) {
    static const json::RecordShape shape{"Entry", {"change", "staged"}, {true, true}, 2, true};
    Entry e;
    readSkipping(v, shape, [&](std::size_t i, const Value& f) {
        if (i == 0) {
            e.change = readChange(f);
        } else {
            e.staged = readLink(f);
        }
    });
    return e;
}

SourceIdentity readSourceIdentity(const Value& v) {
    static const json::RecordShape shape{"SourceIdentity", {"udid", "identity"}, {true, true}, 2, true};
    SourceIdentity s;
    readSkipping(v, shape, [&](std::size_t i, const Value& f) {
        if (i == 0) {
            s.udid = json::readString(f);
        } else {
            s.identity = readIdentity(f);
        }
    });
    return s;
}

registry::FileIdentity readFileIdentity(const Value& v) {
    static const json::RecordShape shape{
        "FileIdentity", {"inode", "size", "sha256"}, {true, true, true}, 3, true};
    registry::FileIdentity file;
    readSkipping(v, shape, [&](std::size_t i, const Value& f) {
        if (i == 0) {
            file.inode = readIdentity(f);
        } else if (i == 1) {
            file.size = json::readSigned(f, "i64");
        } else {
            file.sha256 = json::readString(f);
        }
    });
    return file;
}

registry::Entry readRegistryEntry(const Value& v) {
    static const json::RecordShape shape{"Entry", {"path", "parent", "file"}, {true, true, true}, 3, true};
    registry::Entry e;
    readSkipping(v, shape, [&](std::size_t i, const Value& f) {
        if (i == 0) {
            e.path = json::readString(f);
        } else if (i == 1) {
            e.parent = readIdentity(f);
        } else {
            e.file = readFileIdentity(f);
        }
    });
    return e;
}

// Expects an absolute path: /S/Devices/B gives /S/Devices and B. /S needs the separate case,
// because its parent would otherwise come out empty instead of /.
std::pair<std::string, std::string> splitLast(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == 0) {
        return {"/", path.substr(1)};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

struct stat lstatAt(int directory, const std::string& name) {
    struct stat st { };
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        systemFailure(errno);
    }
    return st;
}

} // namespace

std::string lowerAscii(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return text;
}

Identity handleIdentity(int fd) {
    return identityOf(statHandle(fd));
}

// Both numbers are widened to 64 bits, the range that readIdentity accepts, so an identity from
// disk compares directly with one from a receipt.
Identity identityOf(const struct stat& status) {
    return Identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Out identityJson(const Identity& identity) {
    return OutArray{Out(identity.device), Out(identity.inode)};
}

Out linkJson(const Link& link) {
    return OutObject{{"identity", identityJson(link.identity)}, {"target", Out(pathText(link.target))}};
}

Out changeJson(const Change& change) {
    return OutObject{{"path", Out(pathText(change.path))},
                     {"parent", identityJson(change.parent)},
                     {"original", linkJson(change.original)},
                     {"replacement", Out(pathText(change.replacement))}};
}

Out fileIdentityJson(const registry::FileIdentity& file) {
    return OutObject{
        {"inode", identityJson(file.inode)}, {"size", Out(file.size)}, {"sha256", Out(file.sha256)}};
}

Out registryEntryJson(const registry::Entry& entry) {
    return OutObject{{"path", Out(pathText(entry.path))},
                     {"parent", identityJson(entry.parent)},
                     {"file", fileIdentityJson(entry.file)}};
}

Out receiptJson(const Receipt& receipt) {
    OutArray entries, registries;
    for (const auto& e : receipt.entries) {
        entries.push_back(OutObject{{"change", changeJson(e.change)}, {"staged", linkJson(e.staged)}});
    }
    for (const auto& r : receipt.registries) {
        registries.push_back(registryEntryJson(r));
    }
    // The source key is written even when the receipt has none; readReceipt takes a null there as
    // no source.
    Out source;
    if (receipt.source) {
        source = OutObject{{"udid", Out(receipt.source->udid)},
                           {"identity", identityJson(receipt.source->identity)}};
    }
    return OutObject{{"version", Out(receipt.version)},
                     {"clone", identityJson(receipt.clone)},
                     {"source", source},
                     {"entries", Out(std::move(entries))},
                     {"registries", Out(std::move(registries))}};
}

Out outcomeJson(const Outcome& outcome) {
    OutObject out{{"links", Out(outcome.links)}};
    // Left out when zero, so a repair that touched links alone reports only their count.
    if (outcome.registryFiles != 0) {
        out.emplace_back("registry_files", Out(outcome.registryFiles));
    }
    return out;
}

Receipt readReceipt(const Value& value) {
    static const json::RecordShape shape{"Receipt",
                                         {"version", "clone", "source", "entries", "registries"},
                                         {true, true, false, true, false},
                                         4,
                                         true};
    Receipt r;
    readSkipping(value, shape, [&](std::size_t i, const Value& f) {
        if (i == 0) {
            r.version = static_cast<std::uint32_t>(json::readUnsigned(f, UINT32_MAX, "u32"));
        } else if (i == 1) {
            r.clone = readIdentity(f);
        } else if (i == 2) {
            if (json::isNull(f)) {
                r.source.reset();
            } else {
                r.source = readSourceIdentity(f);
            }
        } else if (i == 3) {
            for (const auto& item : json::readArray(f)) {
                r.entries.push_back(readEntry(item));
            }
        } else {
            for (const auto& item : json::readArray(f)) {
                r.registries.push_back(readRegistryEntry(item));
            }
        }
    });
    return r;
}

// Returns a link's text together with the identity it belongs to. The status is taken before and
// after the text is read; if the inode differs, the text may be that of another link and the call
// throws.
Link Link::read(int directory, const std::string& name) {
    struct stat before = lstatAt(directory, name);
    if (!S_ISLNK(before.st_mode)) {
        throw Failure("A clone repair entry is no longer a symlink");
    }
    // One byte more than the reported size lets a complete read be told from a cut one: size 10
    // gives a buffer of 11, and 10 bytes read is less than 11. A full buffer may hide more text,
    // so it doubles to 22 and the link is read again.
    std::string target(static_cast<std::size_t>(before.st_size) + 1, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(directory, name.c_str(), target.data(), target.size());
        if (n < 0) {
            systemFailure(errno);
        }
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2); // the link grew between the two calls
    }
    struct stat after = lstatAt(directory, name);
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        throw Failure("A symlink changed during the clone repair check");
    }
    return Link{identityOf(after), std::move(target)};
}

// Stores the UDID in lower case, so its spelling in the request does not matter to a comparison;
// the identity ties it to the directory on disk.
SourceIdentity SourceIdentity::read(const Request& request) {
    auto source = ios_clone::device(request.source);
    return SourceIdentity{lowerAscii(request.source.udid), identityOf(source.status)};
}

// Opens the chain from the set's parent down to the device and keeps a handle on each level. For
// /S/Devices/B the parent is /S, the set name Devices and the device name B. Each step starts from
// the handle before it, so the levels belong together.
Device Device::open(const Simulator& clone) {
    auto found = ios_clone::device(clone);
    Fd root(::open("/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) {
        systemFailure(errno);
    }
    auto [setPath, udidName] = splitLast(found.directory);
    if (setPath == "/") {
        throw Failure("The simulator set needs a parent directory");
    }
    auto [parentPath, setName] = splitLast(setPath);
    Device d;
    d.udidName = udidName;
    d.setName = setName;
    // The leading slash goes because the path is opened relative to the root handle; a parent of /
    // becomes the empty path.
    d.parentHandle = openPath(root.get(), std::string_view(parentPath).substr(1));
    d.setHandle = openPath(d.parentHandle.get(), setName);
    d.deviceHandle = openPath(d.setHandle.get(), udidName);
    struct stat p = statHandle(d.parentHandle.get()), s = statHandle(d.setHandle.get()),
                c = statHandle(d.deviceHandle.get());
    // The clone opened through the handles must be the inode that `device` validated, and all
    // three levels must share one file system; a set that is a mount point is refused.
    if (s.st_dev != c.st_dev || c.st_ino != found.status.st_ino || c.st_dev != found.status.st_dev ||
        p.st_dev != c.st_dev) {
        throw Failure("The clone changed or is on a separate filesystem from its device set");
    }
    d.setIdentity = identityOf(s);
    d.cloneIdentity = identityOf(c);
    // The set's inode keeps sets under one parent apart: inode 42 and UDID B give
    // .obrisk-clone-repair-42-B. The same inode and UDID give the same name again, so a later run
    // can find the directory.
    d.recoveryName = ".obrisk-clone-repair-" + std::to_string(s.st_ino) + "-" + clone.udid;
    return d;
}

Fd Device::parent(const std::string& path) const {
    // The handles stay on their directories after a rename, so both names are looked up again and
    // compared with the identities recorded at opening. Without this a caller could work in a
    // clone that its path no longer names.
    if (identityOf(lstatAt(parentHandle.get(), setName)) != setIdentity ||
        identityOf(lstatAt(setHandle.get(), udidName)) != cloneIdentity) {
        throw Failure("The clone directory changed");
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    if (trimmed.empty() || trimmed == "/") {
        throw Failure("Expected a clone-relative link path");
    }
    auto slash = trimmed.rfind('/');
    // data/Library/Logs gives data/Library; a single name such as x gives the empty path, meaning
    // the device directory itself.
    std::string parentPath =
        slash == std::string::npos ? std::string() : trimmed.substr(0, slash == 0 ? 1 : slash);
    Fd directory = openPath(deviceHandle.get(), parentPath);
    // A directory mounted inside the clone has another device number and is refused, the same
    // boundary that the audit reports.
    if (static_cast<std::uint64_t>(statHandle(directory.get()).st_dev) != cloneIdentity.device) {
        throw Failure("Clone repair cannot cross a filesystem boundary");
    }
    return directory;
}

// Companion of `Device::parent`: that opens the directory, this gives the entry to use in it, so
// data/Library/Logs/ yields Logs. A path of slashes alone or one ending in ".." names no entry and
// throws.
std::string linkName(const std::string& path) {
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    auto slash = trimmed.rfind('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "..") {
        throw Failure("Expected a clone-relative link name");
    }
    return name;
}

Receipt readReceiptFile(int recovery) {
    // O_NONBLOCK keeps the open from waiting if the name is a FIFO, and O_NOFOLLOW refuses a link.
    // The type is then checked on the handle, so the file tested is the file read.
    Fd file(::openat(recovery, "receipt.json", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        systemFailure(errno);
    }
    if (!S_ISREG(statHandle(file.get()).st_mode)) {
        throw Failure("Clone repair receipt must be a regular file");
    }
    std::string text = readUpTo(file.get(), kReceiptLimit + 1);
    if (text.size() > kReceiptLimit) {
        throw Failure("Clone repair receipt is too large");
    }
    return json::read<Receipt>(std::move(text), readReceipt);
}

// Removes the files 0 to count - 1, then the receipt, then the directory; a count of 2 means 0, 1
// and receipt.json. `directory` must be the open handle of `name` below `parentHandle`. Any other
// file left inside makes the last step fail, so unknown contents are not deleted.
void removeWork(int parentHandle, int directory, const std::string& name, std::size_t count) {
    auto remove = [&](const std::string& entry) {
        // A file already gone is no error, so a removal that was interrupted can be run again.
        if (::unlinkat(directory, entry.c_str(), 0) != 0 && errno != ENOENT) {
            systemFailure(errno);
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        remove(std::to_string(i));
    }
    // The receipt goes after the numbered files, so it is still there if one of them cannot be
    // removed.
    remove("receipt.json");
    if (::unlinkat(parentHandle, name.c_str(), AT_REMOVEDIR) != 0) {
        systemFailure(errno);
    }
    syncDirectory(parentHandle);
}

std::string scratchName() {
    // The process ID separates processes and the atomic counter separates calls and threads within
    // one: process 500 gets names ending in 500-0, then 500-1. Only the name is made here, not the
    // directory.
    static std::atomic<std::uint64_t> next{0};
    return ".obrisk-clone-repair-work-" + std::to_string(::getpid()) + "-" +
           std::to_string(next.fetch_add(1));
}

RepairRequest readRepairRequest(const Value& value) {
    static const json::RecordShape shape{"Request", {"target", "expect"}, {true, true}, 2};
    RepairRequest r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& f) {
        if (i == 0) {
            r.target = ios_clone::readRequest(f);
        } else {
            r.expect = json::readString(f);
        }
    });
    return r;
}

// Tries the full request first and then a lone simulator. Only ReadException moves on to the next
// form, so other errors reach the caller. If neither fits, one common message replaces the two
// separate ones.
RestoreTarget readRestoreTarget(const Value& value) {
    try {
        return {ios_clone::readRequest(value), std::nullopt};
    } catch (const json::ReadException&) { }
    try {
        return {std::nullopt, ios_clone::readSimulator(value)};
    } catch (const json::ReadException&) { }
    json::fail("data did not match any variant of untagged enum Target", std::nullopt);
}

} // namespace obrisk::perfprobe::ios_clone::repair
