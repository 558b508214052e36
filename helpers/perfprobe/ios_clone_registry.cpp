// Generated registries that a clone copied from its source (the LaunchServices store and
// the application-state database) and the finalization that deletes the recovery copies
// once the repaired clone has rebuilt them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include "ios_clone_repair.h"

namespace obrisk::perfprobe::ios_clone::repair {

using ios_storage::recovery::openPath;
using ios_storage::recovery::readUpTo;
using ios_storage::recovery::renameNoReplace;
using ios_storage::recovery::statHandle;
using ios_storage::recovery::syncDirectory;
using ios_storage::recovery::SystemFailure;
using ios_storage::recovery::systemFailure;
using json::Out;
using json::OutArray;

namespace {

constexpr std::int64_t kRegistryLimit = 33554432;
const char* const kLaunchServices = "data/var/db/lsd";
const char* const kFrontBoard = "data/Library/FrontBoard";

bool digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool launchServicesStore(std::string_view name) {
    constexpr std::string_view prefix = "com.apple.LaunchServices-", suffix = ".csstore";
    if (name.size() <= 32 || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    auto middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    auto separator = middle.find("-v");
    return separator != std::string_view::npos && digits(middle.substr(0, separator)) &&
           digits(middle.substr(separator + 2));
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Fd registryDirectory(const Device& device, const registry::Entry& entry) {
    Fd directory = device.parent(entry.path);
    if (handleIdentity((directory.get())) != entry.parent) {
        throw Failure("A generated registry directory changed");
    }
    return directory;
}

} // namespace

namespace registry {

std::string slotName(std::size_t index) {
    return "registry-" + std::to_string(index);
}

bool allowed(const std::string& path) {
    auto parts = pathComponents(path);
    if (parts.empty() || !json::validUtf8(parts.back())) {
        return false;
    }
    std::string name = parts.back();
    parts.pop_back();
    if (parts == pathComponents(kLaunchServices)) {
        return launchServicesStore(name);
    }
    if (parts == pathComponents(kFrontBoard)) {
        return name == "applicationState.db" || name == "applicationState.db-wal" ||
               name == "applicationState.db-shm";
    }
    return false;
}

std::optional<std::pair<FileIdentity, std::string>> read(int directory, const std::string& name) {
    Fd file(::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        systemFailure(errno);
    }
    struct stat first = statHandle(file.get());
    if (!S_ISREG(first.st_mode) || first.st_nlink != 1 || first.st_size > kRegistryLimit) {
        throw Failure("A generated registry is linked, too large, or not a regular file");
    }
    std::string content = readUpTo(file.get(), static_cast<std::size_t>(first.st_size) + 1);
    std::size_t used = content.size();
    struct stat named { };
    if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        systemFailure(errno);
    }
    struct stat again = statHandle(file.get());
    if (used != static_cast<std::size_t>(first.st_size) || !sameFile(first, again) ||
        !sameFile(first, named) || named.st_nlink != 1) {
        throw Failure("A generated registry changed during the check");
    }
    ios_storage::Sha256 sha;
    sha.update(content);
    return std::make_pair(FileIdentity{identityOf(first), first.st_size, sha.hex()}, std::move(content));
}

std::vector<Entry> capture(const Device& device, const std::string& directory,
                           const std::string& sourceDirectory, bool together) {
    Fd handle;
    try {
        handle = device.parent(directory + "/entry");
    } catch (const SystemFailure& e) {
        if (e.code() == ENOENT) {
            return {};
        }
        throw;
    }
    Identity parent = handleIdentity((handle.get()));
    std::string needle = sourceDirectory + "/";
    std::vector<std::string> names;
    int error = 0;
    if (!ios_storage::listEntries(handle.get(), names, error)) {
        systemFailure(error);
    }
    std::vector<Entry> taken;
    bool matched = false;
    for (const auto& name : names) {
        if (!json::validUtf8(name)) {
            continue;
        }
        std::string path = directory + "/" + name;
        if (!allowed(path)) {
            continue;
        }
        auto file = read(handle.get(), name);
        if (!file) {
            continue;
        }
        bool names = file->second.find(needle) != std::string::npos;
        matched = matched || names;
        if (names || together) {
            taken.push_back(Entry{path, parent, file->first});
        }
    }
    if (together && !matched) {
        return {};
    }
    std::sort(taken.begin(), taken.end(),
              [](const Entry& a, const Entry& b) { return pathComponents(a.path) < pathComponents(b.path); });
    return taken;
}

std::vector<Entry> scan(const Device& device, const std::string& sourceDirectory) {
    auto entries = capture(device, kLaunchServices, sourceDirectory, false);
    auto frontBoard = capture(device, kFrontBoard, sourceDirectory, true);
    entries.insert(entries.end(), std::make_move_iterator(frontBoard.begin()),
                   std::make_move_iterator(frontBoard.end()));
    return entries;
}

std::pair<bool, Fd> check(const Device& device, int recovery, const std::string& slot, const Entry& entry) {
    if (!allowed(entry.path)) {
        throw Failure("The recovery receipt names an unfamiliar generated registry");
    }
    Fd directory = registryDirectory(device, entry);
    std::string name = linkName(entry.path);
    auto inClone = read(directory.get(), name);
    auto inSlot = read(recovery, slot);
    if (!inSlot && inClone && inClone->first == entry.file) {
        return {false, std::move(directory)};
    }
    if (inSlot && inSlot->first == entry.file && !inClone) {
        return {true, std::move(directory)};
    }
    throw Failure("A generated registry was rebuilt or edited. Its recovery copy was retained.");
}

void moveFile(const Device& device, int recovery, const std::string& slot, const Entry& entry,
              bool intoSlot) {
    auto [inSlot, directory] = check(device, recovery, slot, entry);
    if (inSlot == intoSlot) {
        return;
    }
    std::string name = linkName(entry.path);
    if (intoSlot) {
        renameNoReplace(directory.get(), name, recovery, slot);
        syncDirectory(directory.get());
        syncDirectory(recovery);
    } else {
        renameNoReplace(recovery, slot, directory.get(), name);
        syncDirectory(recovery);
        syncDirectory(directory.get());
    }
    if (check(device, recovery, slot, entry).first != intoSlot) {
        throw Failure("The generated registry move could not be verified");
    }
}

std::optional<FileIdentity> rebuilt(const Device& device, const Entry& entry) {
    if (!allowed(entry.path)) {
        throw Failure("The receipt names an unfamiliar generated registry");
    }
    Fd directory = registryDirectory(device, entry);
    auto present = read(directory.get(), linkName(entry.path));
    if (!present || present->first.inode == entry.file.inode) {
        return std::nullopt;
    }
    return present->first;
}

bool savedCopy(int recovery, const std::string& slot, const Entry& entry, bool tolerateMissing) {
    auto saved = read(recovery, slot);
    if (saved && saved->first == entry.file) {
        return true;
    }
    if (!saved && tolerateMissing) {
        return false;
    }
    throw Failure("A generated registry recovery copy changed");
}

} // namespace registry

namespace finish {

namespace {

const char* const kFinalizing = ".finalizing";

std::optional<Fd> openOptional(int directory, const std::string& name) {
    try {
        return openPath(directory, name);
    } catch (const SystemFailure& e) {
        if (e.code() == ENOENT) {
            return std::nullopt;
        }
        throw;
    }
}

std::string finalizeToken(const Report& report, const Receipt& receipt,
                          const std::vector<registry::FileIdentity>& files) {
    OutArray rebuilt;
    for (const auto& f : files) {
        rebuilt.push_back(fileIdentityJson(f));
    }
    ios_storage::Sha256 sha;
    sha.update(Out(OutArray{Out("clone-finalize"), reportJson(report), receiptJson(receipt),
                            Out(std::move(rebuilt))})
                   .compact());
    return "sha256:" + sha.hex();
}

void removeSlot(int recovery, const std::string& slot) {
    if (::unlinkat(recovery, slot.c_str(), 0) != 0) {
        systemFailure(errno);
    }
    syncDirectory(recovery);
}

} // namespace

std::optional<Recovery> open(const Device& device, LockedDirectory::Mode mode) {
    int parent = device.parentHandle.get();
    auto plain = openOptional(parent, device.recoveryName);
    auto finalizing = openOptional(parent, device.recoveryName + kFinalizing);
    if (plain && finalizing) {
        throw Failure("Two clone recovery directories exist. Review them before continuing.");
    }
    if (!plain && !finalizing) {
        return std::nullopt;
    }
    bool isFinalizing = !plain;
    return Recovery{LockedDirectory(std::move(plain ? *plain : *finalizing), mode), isFinalizing};
}

bool savedLink(const Recovery& recovery, const std::string& slot, const Link& original) {
    try {
        if (Link::read(recovery.handle.get(), slot) == original) {
            return true;
        }
    } catch (const SystemFailure& e) {
        if (e.code() == ENOENT && recovery.finalizing) {
            return false;
        }
    } catch (const Failure&) { }
    throw Failure("A symlink recovery copy changed");
}

std::optional<std::string> token(const Device& device, const Recovery& recovery, const Receipt& receipt,
                                 const Report& report) {
    if (!report.findings.empty() || (receipt.entries.empty() && receipt.registries.empty())) {
        return std::nullopt;
    }
    if (!registry::scan(device, report.sourceDirectory).empty()) {
        return std::nullopt;
    }
    std::set<std::string> expected{"receipt.json"};
    for (std::size_t i = 0; i < receipt.entries.size(); ++i) {
        const Entry& entry = receipt.entries[i];
        Fd directory = device.parent(entry.change.path);
        if (handleIdentity((directory.get())) != entry.change.parent) {
            return std::nullopt;
        }
        if (Link::read(directory.get(), linkName(entry.change.path)) != entry.staged) {
            return std::nullopt;
        }
        std::string slot = std::to_string(i);
        if (savedLink(recovery, slot, entry.change.original)) {
            expected.insert(slot);
        }
    }
    std::vector<registry::FileIdentity> rebuilt;
    for (std::size_t k = 0; k < receipt.registries.size(); ++k) {
        auto present = registry::rebuilt(device, receipt.registries[k]);
        if (!present) {
            return std::nullopt;
        }
        rebuilt.push_back(*present);
        std::string slot = registry::slotName(k);
        if (registry::savedCopy(recovery.handle.get(), slot, receipt.registries[k], recovery.finalizing)) {
            expected.insert(slot);
        }
    }
    std::vector<std::string> names;
    int error = 0;
    if (!ios_storage::listEntries(recovery.handle.get(), names, error)) {
        systemFailure(error);
    }
    for (const auto& name : names) {
        if (!json::validUtf8(name)) {
            throw Failure("stream did not contain valid UTF-8");
        }
    }
    if (std::set<std::string>(names.begin(), names.end()) != expected || names.size() != expected.size()) {
        throw Failure("The clone recovery directory contains unexpected files");
    }
    return finalizeToken(report, receipt, rebuilt);
}

Outcome finalize(const Request& request, const std::string& expect) {
    Device device = Device::open(request.clone);
    auto recovery = open(device, LockedDirectory::Mode::Exclusive);
    if (!recovery) {
        throw Failure("No clone recovery receipt exists");
    }
    int handle = recovery->handle.get();
    Receipt receipt = readReceiptFile(handle);
    if (receipt.version != 1 || receipt.clone != device.cloneIdentity || !receipt.source ||
        *receipt.source != SourceIdentity::read(request)) {
        throw Failure("The recovery receipt does not match this source and clone");
    }
    Report report = auditReport(request);
    auto now = token(device, *recovery, receipt, report);
    if (!now || *now != expect) {
        throw Failure("The finalized state changed or the repair is incomplete. Preview again.");
    }

    int parent = device.parentHandle.get();
    std::string finalizingName = device.recoveryName + kFinalizing;
    struct stat named { };
    const std::string& current = recovery->finalizing ? finalizingName : device.recoveryName;
    if (::fstatat(parent, current.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        systemFailure(errno);
    }
    if (identityOf(named) != handleIdentity((handle))) {
        throw Failure("The clone recovery directory changed during finalization");
    }
    if (!recovery->finalizing) {
        // From here on the copies go; the name says so before the first one does.
        renameNoReplace(parent, device.recoveryName, parent, finalizingName);
        syncDirectory(parent);
        recovery->finalizing = true;
    }
    for (std::size_t i = 0; i < receipt.entries.size(); ++i) {
        std::string slot = std::to_string(i);
        if (savedLink(*recovery, slot, receipt.entries[i].change.original)) {
            removeSlot(handle, slot);
        }
    }
    for (std::size_t k = 0; k < receipt.registries.size(); ++k) {
        std::string slot = registry::slotName(k);
        if (registry::savedCopy(handle, slot, receipt.registries[k], true)) {
            removeSlot(handle, slot);
        }
    }
    std::string scratch = scratchName();
    renameNoReplace(parent, finalizingName, parent, scratch);
    syncDirectory(parent);
    removeWork(parent, handle, scratch, 0);
    return Outcome{receipt.entries.size(), receipt.registries.size()};
}

} // namespace finish
} // namespace obrisk::perfprobe::ios_clone::repair
