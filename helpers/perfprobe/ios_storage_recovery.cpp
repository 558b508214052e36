#include "ios_storage_recovery.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "input.h"

namespace obrisk::perfprobe::ios_storage {

using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;

namespace recovery {

namespace {

constexpr std::string_view kRecoveryPrefix = ".storage-recovery-";
constexpr std::string_view kReclaimingPrefix = ".storage-reclaiming-";

bool plainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Components of a relative path; empty when any component is not a plain name.
std::optional<std::vector<std::string>> plainComponents(std::string_view path) {
    std::vector<std::string> parts;
    if (path.empty()) {
        return std::nullopt;
    }
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!plainName(part)) {
            return std::nullopt;
        }
        parts.emplace_back(part);
        if (slash == std::string_view::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

struct stat fstatOf(int fd) {
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        systemFailure(errno);
    }
    return st;
}

std::string slotName(std::size_t index) {
    return std::to_string(index);
}

std::int64_t readI64(const Value& v) {
    return json::readSigned(v, "i64");
}
std::uint64_t readU64(const Value& v) {
    return json::readUnsigned(v, UINT64_MAX, "u64");
}

Entry readEntry(const Value& value) {
    static const json::RecordShape shape{
        "Entry",
        {"name", "identity", "size", "modified", "modified_nanos", "directory"},
        {true, true, true, true, true, true},
        6};
    Entry e;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            e.name = json::readString(v);
            break;
        case 1:
            e.identity = readIdentity(v);
            break;
        case 2:
            e.size = readI64(v);
            break;
        case 3:
            e.modified = readI64(v);
            break;
        case 4:
            e.modifiedNanos = readI64(v);
            break;
        default:
            e.directory = json::readBool(v);
            break;
        }
    });
    return e;
}

Target readTarget(const Value& value) {
    static const json::RecordShape shape{"Target", {"path", "identity", "entries"}, {true, true, true}, 3};
    Target t;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            t.path = json::readString(v);
        } else if (i == 1) {
            t.identity = readIdentity(v);
        } else {
            for (const auto& item : json::readArray(v)) {
                t.entries.push_back(readEntry(item));
            }
        }
    });
    return t;
}

Out outcomeJson(const Device& device, const std::string& name, std::uint64_t moved) {
    return OutObject{{"recovery_directory", Out(checkedPath(device.path + "/" + name))},
                     {"moved_entries", Out(moved)}};
}

} // namespace

// --- Records -------------------------------------------------------------------------------

Identity identityOf(const struct stat& status) {
    return Identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Out identityJson(const Identity& identity) {
    return OutObject{{"device", Out(identity.device)}, {"inode", Out(identity.inode)}};
}

Out receiptJson(const Receipt& receipt) {
    OutArray targets;
    for (const auto& t : receipt.targets) {
        OutArray entries;
        for (const auto& e : t.entries) {
            entries.push_back(OutObject{{"name", Out(checkedPath(e.name))},
                                        {"identity", identityJson(e.identity)},
                                        {"size", Out(e.size)},
                                        {"modified", Out(e.modified)},
                                        {"modified_nanos", Out(e.modifiedNanos)},
                                        {"directory", Out(e.directory)}});
        }
        targets.push_back(OutObject{{"path", Out(checkedPath(t.path))},
                                    {"identity", identityJson(t.identity)},
                                    {"entries", Out(std::move(entries))}});
    }
    return OutObject{{"version", Out(receipt.version)},
                     {"udid", Out(receipt.udid)},
                     {"expect", Out(receipt.expect)},
                     {"root", identityJson(receipt.root)},
                     {"targets", Out(std::move(targets))}};
}

Identity readIdentity(const Value& value) {
    // Identities written by newer versions may carry more; only the two numbers count.
    static const json::RecordShape shape{"Identity", {"device", "inode"}, {true, true}, 2, true};
    Identity id;
    json::readRecord(value, shape,
                     [&](std::size_t i, const Value& v) { (i == 0 ? id.device : id.inode) = readU64(v); });
    return id;
}

Receipt readReceipt(const Value& value) {
    static const json::RecordShape shape{
        "Receipt", {"version", "udid", "expect", "root", "targets"}, {true, true, true, true, true}, 5};
    Receipt r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            r.version = static_cast<std::uint32_t>(json::readUnsigned(v, UINT32_MAX, "u32"));
            break;
        case 1:
            r.udid = json::readString(v);
            break;
        case 2:
            r.expect = json::readString(v);
            break;
        case 3:
            r.root = readIdentity(v);
            break;
        default:
            for (const auto& item : json::readArray(v)) {
                r.targets.push_back(readTarget(item));
            }
        }
    });
    return r;
}

ChangeRequest readChangeRequest(const Value& value) {
    static const json::RecordShape shape{"Request", {"target", "expect"}, {true, true}, 2};
    ChangeRequest r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.target = readRequest(v);
        } else {
            r.expect = json::readString(v);
        }
    });
    return r;
}

// --- Names and handles ---------------------------------------------------------------------

bool validToken(std::string_view token) {
    if (token.size() != 71 || token.substr(0, 7) != "sha256:") {
        return false;
    }
    for (char c : token.substr(7)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string recoveryName(std::string_view token) {
    if (!validToken(token)) {
        throw Failure("Expected a cleanup preview token");
    }
    return std::string(kRecoveryPrefix) + std::string(token.substr(7));
}

Device openDevice(const Request& request) {
    ValidatedRoot root = validatedRoot(request);
    Device device;
    device.path = root.path.substr(0, root.path.rfind('/'));
    if (device.path.empty()) {
        device.path = "/";
    }
    device.data = identityOf(root.status);
    Fd top(::open("/", kDirectoryFlags));
    if (top.get() < 0) {
        systemFailure(errno);
    }
    device.directory = openPath(top.get(), std::string_view(device.path).substr(1));
    device.dataDirectory = openPath(device.directory.get(), "data");
    if (identityOf(fstatOf(device.dataDirectory.get())) != device.data) {
        throw Failure("The simulator data directory changed");
    }
    return device;
}

Fd openTarget(const Device& device, const Target& target) {
    Fd fd = openPath(device.dataDirectory.get(), target.path);
    if (identityOf(fstatOf(fd.get())) != target.identity) {
        throw Failure("Storage directory changed: " + target.path);
    }
    return fd;
}

std::pair<std::string, LockedDirectory> prepareDirectory(int directory, std::string_view prefix) {
    while (true) {
        std::string name = preparationName(prefix);
        if (::mkdirat(directory, name.c_str(), 0700) == 0) {
            return {name, LockedDirectory(openPath(directory, name), LockedDirectory::Mode::Exclusive)};
        }
        if (errno != EEXIST) {
            systemFailure(errno);
        }
    }
}

void writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            systemFailure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// --- Capturing and moving ------------------------------------------------------------------

std::vector<Entry> captureEntries(int directory, std::uint64_t device) {
    std::vector<std::string> names;
    int error = 0;
    if (!listEntries(directory, names, error)) {
        systemFailure(error);
    }
    std::vector<Entry> entries;
    for (const auto& name : names) {
        if (!json::validUtf8(name)) {
            throw Failure("path contains invalid UTF-8 characters");
        }
        struct stat st { };
        if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            systemFailure(errno);
        }
        bool ok = S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1);
        if (!ok || static_cast<std::uint64_t>(st.st_dev) != device) {
            throw Failure("Storage contains a linked, mounted, or special entry");
        }
        entries.push_back(Entry{name, Identity{device, static_cast<std::uint64_t>(st.st_ino)}, st.st_size,
                                st.st_mtim.tv_sec, st.st_mtim.tv_nsec, S_ISDIR(st.st_mode)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

Target capture(const Device& device, const std::string& path) {
    Fd fd = openPath(device.dataDirectory.get(), path);
    struct stat st = fstatOf(fd.get());
    if (static_cast<std::uint64_t>(st.st_dev) != device.data.device) {
        throw Failure("Storage crosses a filesystem");
    }
    return Target{path, identityOf(st), captureEntries(fd.get(), device.data.device)};
}

bool matches(const struct stat& st, const Entry& entry) {
    bool kind = entry.directory ? S_ISDIR(st.st_mode) : (S_ISREG(st.st_mode) && st.st_nlink == 1);
    return kind && identityOf(st) == entry.identity && st.st_size == entry.size &&
           st.st_mtim.tv_sec == entry.modified && st.st_mtim.tv_nsec == entry.modifiedNanos;
}

void moveEntry(int from, int to, const Entry& entry) {
    struct stat before { };
    if (::fstatat(from, entry.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        systemFailure(errno);
    }
    if (!matches(before, entry)) {
        throw Failure("Storage entry changed: " + entry.name);
    }
    renameNoReplace(from, entry.name, to, entry.name);
    struct stat after { };
    if (::fstatat(to, entry.name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || !matches(after, entry)) {
        throw Failure("Recovery entry could not be verified after its move");
    }
    syncDirectory(to);
    syncDirectory(from);
}

void conflict(const std::string& name) {
    throw Failure("Recovery conflict for " + name + ". Existing contents were kept.");
}

bool needsRestore(int target, int slot, const Entry& entry) {
    auto inTarget = statOptional(target, entry.name);
    auto inSlot = statOptional(slot, entry.name);
    if (inTarget && !inSlot && matches(*inTarget, entry)) {
        return false;
    }
    if (!inTarget && inSlot && matches(*inSlot, entry)) {
        return true;
    }
    conflict(entry.name);
}

// --- Receipts ------------------------------------------------------------------------------

Receipt loadReceipt(int set) {
    Fd fd(::openat(set, "receipt.json", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        systemFailure(errno);
    }
    if (!S_ISREG(fstatOf(fd.get()).st_mode)) {
        throw Failure("Recovery receipt must be a regular file");
    }
    std::string text = readUpTo(fd.get(), kReceiptLimit + 1);
    if (text.size() > kReceiptLimit) {
        throw Failure("Storage receipt is too large");
    }
    if (!json::validUtf8(text)) {
        throw Failure("stream did not contain valid UTF-8");
    }
    return json::read<Receipt>(std::move(text), readReceipt);
}

Request recoveryRequest(const Request& request) {
    Request q = request;
    q.selected = {Category::Caches, Category::Logs, Category::Temporary, Category::LinguisticData};
    return q;
}

void validateReceipt(const Receipt& receipt, const Device& device, const Request& request,
                     std::string_view token) {
    if (receipt.version != 1 || receipt.udid != request.udid || receipt.expect != token ||
        receipt.root != device.data) {
        throw Failure("Recovery receipt does not match the selected simulator and token");
    }
    std::vector<std::vector<std::string>> seen;
    for (const auto& target : receipt.targets) {
        auto parts = plainComponents(target.path);
        auto category = parts ? targetCategory(target.path) : std::nullopt;
        if (!parts || !category || !request.selected.count(*category) ||
            target.identity.device != receipt.root.device ||
            std::find(seen.begin(), seen.end(), *parts) != seen.end()) {
            throw Failure("Recovery receipt contains an invalid storage directory");
        }
        seen.push_back(std::move(*parts));
        std::vector<std::string_view> names;
        for (const auto& entry : target.entries) {
            if (!plainName(entry.name) || entry.identity.device != receipt.root.device ||
                std::find(names.begin(), names.end(), entry.name) != names.end()) {
                throw Failure("Recovery receipt contains an invalid entry");
            }
            names.push_back(entry.name);
        }
    }
}

// --- Listing ------------------------------------------------------------------------------

namespace {

// The recorded entries of a set that are in its slots, read under a shared lock.
std::uint64_t presentEntries(const Device& device, const std::string& name, const Request& q,
                             const std::string& token) {
    LockedDirectory set(openPath(device.directory.get(), name), LockedDirectory::Mode::Shared);
    Receipt receipt = loadReceipt(set.get());
    validateReceipt(receipt, device, q, token);
    std::uint64_t present = 0;
    for (std::size_t i = 0; i < receipt.targets.size(); ++i) {
        Fd slot = openPath(set.get(), slotName(i));
        for (const auto& entry : receipt.targets[i].entries) {
            if (statOptional(slot.get(), entry.name)) {
                ++present;
            }
        }
    }
    return present;
}

} // namespace

std::vector<PendingRecovery> pendingIn(const Device& device, const Request& request) {
    Request q = recoveryRequest(request);
    std::vector<std::string> names;
    int error = 0;
    if (!listEntries(device.directory.get(), names, error)) {
        systemFailure(error);
    }
    std::vector<PendingRecovery> out;
    for (const auto& name : names) {
        if (!json::validUtf8(name) || name.compare(0, kRecoveryPrefix.size(), kRecoveryPrefix) != 0) {
            continue;
        }
        std::string token = "sha256:" + name.substr(kRecoveryPrefix.size());
        if (!validToken(token)) {
            continue;
        }
        if (std::uint64_t present = presentEntries(device, name, q, token)) {
            out.push_back({token, present});
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.expect < b.expect; });
    return out;
}

Out pending(const Request& request) {
    Device device = openDevice(request);
    OutArray out;
    for (const auto& p : pendingIn(device, request)) {
        out.push_back(OutObject{{"expect", Out(p.expect)}, {"moved_entries", Out(p.movedEntries)}});
    }
    return Out(std::move(out));
}

// --- Staging and restore -------------------------------------------------------------------

namespace {

// Only the receipt and empty slots: nothing of the person's data is in the set.
bool holdsNothing(int set, const Receipt& receipt) {
    std::vector<std::string> expected{"receipt.json"};
    for (std::size_t i = 0; i < receipt.targets.size(); ++i) {
        expected.push_back(slotName(i));
    }
    std::sort(expected.begin(), expected.end());
    if (slot::names(set) != expected) {
        return false;
    }
    for (std::size_t i = 0; i < receipt.targets.size(); ++i) {
        if (!slot::names(openPath(set, slotName(i)).get()).empty()) {
            return false;
        }
    }
    return true;
}

bool namesObject(int directory, const std::string& name, int fd) {
    auto named = statOptional(directory, name);
    return named && identityOf(*named) == identityOf(statHandle(fd));
}

// Gives the prepared set its final name. A set already under that name that holds nothing
// (a staging stopped before its first move, or one whose entries are all back) would keep
// the same selection from ever being staged again, so it is taken over under its exclusive
// lock: the two names are swapped in one step and the old set, now under the preparation
// name, is removed. Any other set keeps its name, and staging fails as the rename would.
void publish(const Device& device, const Request& request, const std::string& token,
             const std::string& preparing, int prepared, const std::string& name) {
    int directory = device.directory.get();
    if (!statOptional(directory, name)) {
        renameNoReplace(directory, preparing, directory, name);
        syncDirectory(directory);
        return;
    }
    std::optional<LockedDirectory> old;
    try {
        old.emplace(openPath(directory, name), LockedDirectory::Mode::Exclusive);
        Receipt receipt = loadReceipt(old->get());
        validateReceipt(receipt, device, recoveryRequest(request), token);
        if (!namesObject(directory, name, old->get()) || !holdsNothing(old->get(), receipt)) {
            old.reset();
        }
    } catch (const Failure&) {
        old.reset(); // held by a live run, or not ours to replace
    }
    if (!old) {
        systemFailure(EEXIST);
    }
    if (::renameat2(directory, preparing.c_str(), directory, name.c_str(), RENAME_EXCHANGE) != 0) {
        systemFailure(errno);
    }
    syncDirectory(directory);
    if (!namesObject(directory, name, prepared) || !namesObject(directory, preparing, old->get())) {
        throw Failure("Storage changed while preparing recovery. Preview again.");
    }
    // A removal cut short leaves the old set under this run's preparation name, where no reader
    // takes it for a recovery set.
    if (discardPreparation(directory, preparing, old->get())) {
        ::fsync(directory);
    }
}

} // namespace

Out stage(const Request& request, const std::string& token) {
    std::string name = recoveryName(token);
    // A preparation that an earlier run left behind stays where it is: nothing here reads,
    // reuses or removes it, and each run makes its own under a fresh name.
    Device device = openDevice(request);
    PreviewSummary preview;
    cleanupPreview(request, &preview);
    if (preview.expect != token || preview.targets.empty()) {
        throw Failure("Preview the current eligible directories before staging storage");
    }
    if (!pendingIn(device, request).empty() || reclaim::pending(device.directory.get())) {
        throw Failure("Restore pending storage before staging another selection");
    }

    Receipt receipt;
    receipt.udid = request.udid;
    receipt.expect = token;
    receipt.root = device.data;
    for (const auto& path : preview.targets) {
        receipt.targets.push_back(capture(device, path));
    }
    std::string text = receiptJson(receipt).compact();
    if (text.size() > kReceiptLimit) {
        throw Failure("Storage receipt is too large");
    }

    // Nothing moves before the complete receipt is flushed under its final name.
    auto [preparing, set] = prepareDirectory(device.directory.get(), kStagePreparing);
    for (std::size_t i = 0; i < receipt.targets.size(); ++i) {
        if (::mkdirat(set.get(), slotName(i).c_str(), 0700) != 0) {
            systemFailure(errno);
        }
    }
    writePrivateFile(set.get(), "receipt.json", text);
    syncDirectory(set.get());

    PreviewSummary again;
    cleanupPreview(request, &again);
    if (again.expect != token) {
        throw Failure("Storage changed while preparing recovery. Preview again.");
    }
    publish(device, request, token, preparing, set.get(), name);

    std::uint64_t moved = 0;
    for (std::size_t i = 0; i < receipt.targets.size(); ++i) {
        Fd target = openTarget(device, receipt.targets[i]);
        Fd slot = openPath(set.get(), slotName(i));
        for (const auto& entry : receipt.targets[i].entries) {
            moveEntry(target.get(), slot.get(), entry);
            ++moved;
        }
    }
    return outcomeJson(device, name, moved);
}

Out restore(const Request& request, const std::string& token) {
    std::string name = recoveryName(token);
    Device device = openDevice(request);
    LockedDirectory set(openPath(device.directory.get(), name), LockedDirectory::Mode::Exclusive);
    Receipt receipt = loadReceipt(set.get());
    validateReceipt(receipt, device, recoveryRequest(request), token);

    // Every entry of every target is examined before the first one moves.
    struct Plan {
        Fd target;
        Fd slot;
        std::vector<const Entry*> entries;
    };
    std::vector<Plan> plans;
    for (std::size_t i = 0; i < receipt.targets.size(); ++i) {
        Plan plan{openTarget(device, receipt.targets[i]), openPath(set.get(), slotName(i)), {}};
        for (const auto& entry : receipt.targets[i].entries) {
            if (needsRestore(plan.target.get(), plan.slot.get(), entry)) {
                plan.entries.push_back(&entry);
            }
        }
        plans.push_back(std::move(plan));
    }
    std::uint64_t moved = 0;
    for (const auto& plan : plans) {
        for (const Entry* entry : plan.entries) {
            moveEntry(plan.slot.get(), plan.target.get(), *entry);
            ++moved;
        }
    }
    return outcomeJson(device, name, moved);
}

} // namespace recovery

namespace reclaim {

bool pending(int deviceDirectory) {
    std::vector<std::string> names;
    int error = 0;
    if (!listEntries(deviceDirectory, names, error)) {
        systemFailure(error);
    }
    for (const auto& name : names) {
        if (name.compare(0, recovery::kReclaimingPrefix.size(), recovery::kReclaimingPrefix) != 0) {
            continue;
        }
        if (recovery::validToken("sha256:" + name.substr(recovery::kReclaimingPrefix.size()))) {
            return true;
        }
    }
    return false;
}

} // namespace reclaim
} // namespace obrisk::perfprobe::ios_storage
