#include "ios_storage_archive.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "file_copy.h"
#include "input.h"

namespace obrisk::perfprobe::ios_storage::archive {

using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;
using recovery::Device;
using recovery::LockedDirectory;
using recovery::Receipt;
using recovery::Target;

namespace {

std::string slotDigest(int directory, bool sync) {
    Sha256 state;
    slot::digestContents(directory, state, sync);
    return state.hex();
}

Fd makeSlot(int directory, std::size_t index) {
    std::string name = std::to_string(index);
    if (::mkdirat(directory, name.c_str(), 0700) != 0) {
        systemFailure(errno);
    }
    return slot::directoryChild(directory, name);
}

// Clears what interrupted archives and imports left beside the simulator's data and in the
// destination. A staging's preparation is not theirs to judge and stays.
void removeLeftovers(const Device& device, int destinationDirectory) {
    recovery::removeLeftovers(device.directory.get(), {recovery::kImportPreparing});
    if (destinationDirectory >= 0) {
        recovery::removeLeftovers(destinationDirectory, {recovery::kArchivePreparing});
    }
}

Out reportJson(const std::string& path, std::uint64_t entries) {
    return OutObject{{"archive_directory", Out(checkedPath(path))}, {"archived_entries", Out(entries)}};
}

// Runs `work` on a preparation directory; when it fails the directory goes, and the
// failure that caused it is the one reported.
template <class Work>
void withPreparation(int directory, const std::string& name, int fd, Work&& work) {
    try {
        work();
    } catch (...) {
        discardPreparation(directory, name, fd);
        throw;
    }
}

} // namespace

// --- Records -------------------------------------------------------------------------------

Out manifestJson(const Manifest& manifest) {
    return OutObject{{"version", Out(manifest.version)},
                     {"receipt", recovery::receiptJson(manifest.receipt)},
                     {"digests", Out::strings(manifest.digests)}};
}

Manifest readManifest(const Value& value) {
    static const json::RecordShape shape{
        "Manifest", {"version", "receipt", "digests"}, {true, true, true}, 3};
    Manifest m;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            m.version = static_cast<std::uint32_t>(json::readUnsigned(v, UINT32_MAX, "u32"));
        } else if (i == 1) {
            m.receipt = recovery::readReceipt(v);
        } else {
            m.digests = json::readStringList(v);
        }
    });
    return m;
}

ArchiveRequest readArchiveRequest(const Value& value) {
    static const json::RecordShape shape{
        "ArchiveRequest", {"target", "expect", "destination", "confirm"}, {true, true, true, false}, 4};
    ArchiveRequest r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.target = readRequest(v);
        } else if (i == 1) {
            r.expect = json::readString(v);
        } else if (i == 2) {
            r.destination = json::readString(v);
        } else if (!json::isNull(v)) {
            r.confirm = json::readString(v);
        }
    });
    return r;
}

// --- Routines ------------------------------------------------------------------------------

std::string archiveName(const std::string& token) {
    std::string name = recovery::recoveryName(token);
    return "storage-archive-" + name.substr(std::string_view(".storage-recovery-").size());
}

std::string joinPath(const std::string& path, const std::string& name) {
    return !path.empty() && path.back() == '/' ? path + name : path + "/" + name;
}

std::uint64_t entryCount(const Receipt& receipt) {
    std::uint64_t total = 0;
    for (const auto& t : receipt.targets) {
        total += t.entries.size();
    }
    return total;
}

Fd destination(const std::string& path, std::uint64_t dataDevice) {
    if (path.empty() || path.front() != '/') {
        throw Failure("Use an absolute archive destination directory");
    }
    Fd top(::open("/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0) {
        systemFailure(errno);
    }
    Fd fd = recovery::openPath(top.get(), std::string_view(path).substr(1));
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) {
        systemFailure(errno);
    }
    if (static_cast<std::uint64_t>(st.st_dev) == dataDevice) {
        throw Failure("Choose an archive directory on a different filesystem");
    }
    return fd;
}

Archive openArchive(const Device& device, const Request& request, const std::string& token,
                    const std::string& destinationPath) {
    Fd dest = destination(destinationPath, device.data.device);
    std::string name = archiveName(token);
    Archive archive{joinPath(destinationPath, name),
                    {},
                    LockedDirectory(slot::directoryChild(dest.get(), name), LockedDirectory::Mode::Shared)};
    slot::Entry file = slot::child(archive.directory.get(), "archive.json");
    if (file.directory) {
        throw Failure("Archive manifest must be a regular file");
    }
    std::string text = recovery::readUpTo(file.fd.get(), kManifestLimit + 1);
    if (text.size() > kManifestLimit) {
        throw Failure("The archive manifest is too large");
    }
    if (!json::validUtf8(text)) {
        throw Failure("stream did not contain valid UTF-8");
    }
    archive.manifest = json::read<Manifest>(std::move(text), readManifest);
    recovery::validateReceipt(archive.manifest.receipt, device, request, token);
    const auto& targets = archive.manifest.receipt.targets;
    if (archive.manifest.version != 1 || archive.manifest.digests.size() != targets.size() ||
        slot::names(archive.directory.get()).size() != targets.size() + 1) {
        throw Failure("Archive manifest does not match the recovery set");
    }
    return archive;
}

Fd verifiedBucket(const Archive& archive, std::size_t index) {
    Fd bucket = slot::directoryChild(archive.directory.get(), std::to_string(index));
    const auto& entries = archive.manifest.receipt.targets.at(index).entries;
    auto names = slot::names(bucket.get());
    bool same = names.size() == entries.size();
    for (std::size_t k = 0; same && k < names.size(); ++k) {
        same = names[k] == entries[k].name;
    }
    if (!same || slotDigest(bucket.get(), false) != archive.manifest.digests.at(index)) {
        throw Failure("Archive contents did not match the recorded digest");
    }
    return bucket;
}

void requireComplete(const Device& device, int set, const Receipt& receipt) {
    const char* const unfinished = "Finish staging all recorded storage before archiving";
    for (std::size_t i = 0; i < receipt.targets.size(); ++i) {
        const Target& target = receipt.targets[i];
        Fd directory = recovery::openTarget(device, target);
        Fd slotFd = slot::directoryChild(set, std::to_string(i));
        if (slot::names(slotFd.get()).size() != target.entries.size()) {
            throw Failure(unfinished);
        }
        for (const auto& entry : target.entries) {
            if (!recovery::needsRestore(directory.get(), slotFd.get(), entry)) {
                throw Failure(unfinished);
            }
        }
    }
}

void checkRestorePaths(const Device& device, const std::vector<Target>& targets) {
    for (const auto& target : targets) {
        Fd directory = recovery::openTarget(device, target);
        for (const auto& entry : target.entries) {
            if (recovery::statOptional(directory.get(), entry.name)) {
                recovery::conflict(entry.name);
            }
        }
    }
}

// --- Operations ----------------------------------------------------------------------------

Out create(const Request& request, const std::string& token, const std::string& destinationPath) {
    Device device = recovery::openDevice(request);
    Fd dest = destination(destinationPath, device.data.device);
    removeLeftovers(device, dest.get());
    std::string setName = recovery::recoveryName(token);
    std::string name = archiveName(token);
    if (recovery::statOptional(dest.get(), name)) {
        throw Failure("This archive already exists");
    }
    LockedDirectory set(slot::directoryChild(device.directory.get(), setName), LockedDirectory::Mode::Shared);
    Receipt receipt = recovery::loadReceipt(set.get());
    recovery::validateReceipt(receipt, device, request, token);
    requireComplete(device, set.get(), receipt);
    std::uint64_t entries = entryCount(receipt);
    if (entries == 0) {
        throw Failure("The recovery set has no files to archive");
    }

    auto [preparing, fd] = recovery::prepareDirectory(dest.get(), recovery::kArchivePreparing);
    withPreparation(dest.get(), preparing, fd.get(), [&, &preparing = preparing, &fd = fd] {
        Manifest manifest{1, receipt, {}};
        for (std::size_t i = 0; i < receipt.targets.size(); ++i) {
            Fd source = slot::directoryChild(set.get(), std::to_string(i));
            Fd copy = makeSlot(fd.get(), i);
            std::string before = slotDigest(source.get(), false);
            file_copy::copyContents(source.get(), copy.get());
            // The copy is read back from its own disk; the source is read again so that a
            // change while copying cannot pass.
            if (slotDigest(copy.get(), true) != before || slotDigest(source.get(), false) != before) {
                throw Failure("The archive copy did not match its source");
            }
            recovery::syncDirectory(copy.get());
            manifest.digests.push_back(before);
        }
        requireComplete(device, set.get(), receipt);
        std::string text = manifestJson(manifest).compact();
        if (text.size() > kManifestLimit) {
            throw Failure("The archive manifest is too large");
        }
        recovery::writePrivateFile(fd.get(), "archive.json", text);
        recovery::syncDirectory(fd.get());
        recovery::renameNoReplace(dest.get(), preparing, dest.get(), name);
        recovery::syncDirectory(dest.get());
    });
    return reportJson(joinPath(destinationPath, name), entries);
}

Out verify(const Request& request, const std::string& token, const std::string& destinationPath) {
    std::optional<Archive> archive;
    {
        Device device = recovery::openDevice(request);
        archive.emplace(openArchive(device, request, token, destinationPath));
    }
    for (std::size_t j = 0; j < archive->manifest.digests.size(); ++j) {
        verifiedBucket(*archive, j);
    }
    return reportJson(archive->path, entryCount(archive->manifest.receipt));
}

Out import(const Request& request, const std::string& token, const std::string& destinationPath) {
    Device device = recovery::openDevice(request);
    std::string name = recovery::recoveryName(token);
    std::optional<Fd> dest;
    try {
        dest.emplace(destination(destinationPath, device.data.device));
    } catch (const Failure&) {
        // Reported where the archive is opened, after the local checks.
    }
    removeLeftovers(device, dest ? dest->get() : -1);
    const char* const unresolved = "Resolve the local recovery set before importing an archive";
    if (recovery::statOptional(device.directory.get(), name) ||
        !recovery::pendingIn(device, request).empty() || reclaim::pending(device.directory.get())) {
        throw Failure(unresolved);
    }
    struct stat st { };
    if (::fstat(device.directory.get(), &st) != 0) {
        systemFailure(errno);
    }
    if (static_cast<std::uint64_t>(st.st_dev) != device.data.device) {
        throw Failure("The local recovery directory must be on the simulator data filesystem");
    }
    Archive archive = openArchive(device, request, token, destinationPath);
    checkRestorePaths(device, archive.manifest.receipt.targets);

    std::uint64_t imported = 0;
    auto [preparing, fd] = recovery::prepareDirectory(device.directory.get(), recovery::kImportPreparing);
    withPreparation(device.directory.get(), preparing, fd.get(), [&, &preparing = preparing, &fd = fd] {
        Receipt receipt{1, request.udid, token, device.data, {}};
        for (std::size_t i = 0; i < archive.manifest.receipt.targets.size(); ++i) {
            const Target& recorded = archive.manifest.receipt.targets[i];
            Fd bucket = verifiedBucket(archive, i);
            Fd local = makeSlot(fd.get(), i);
            file_copy::copyContents(bucket.get(), local.get());
            if (slotDigest(local.get(), true) != archive.manifest.digests[i]) {
                throw Failure("The imported copy did not match the archive");
            }
            recovery::syncDirectory(local.get());
            Target target{recorded.path, recorded.identity,
                          recovery::captureEntries(local.get(), device.data.device)};
            imported += target.entries.size();
            receipt.targets.push_back(std::move(target));
        }
        if (imported == 0) {
            throw Failure("The archive has no entries to import");
        }
        std::string text = recovery::receiptJson(receipt).compact();
        if (text.size() > recovery::kReceiptLimit) {
            throw Failure("The imported recovery receipt is too large");
        }
        recovery::writePrivateFile(fd.get(), "receipt.json", text);
        recovery::syncDirectory(fd.get());
        checkRestorePaths(device, archive.manifest.receipt.targets);
        if (!recovery::pendingIn(device, request).empty()) {
            throw Failure(unresolved);
        }
        recovery::renameNoReplace(device.directory.get(), preparing, device.directory.get(), name);
        recovery::syncDirectory(device.directory.get());
    });
    return OutObject{{"recovery_directory", Out(checkedPath(device.path + "/" + name))},
                     {"imported_entries", Out(imported)}};
}

} // namespace obrisk::perfprobe::ios_storage::archive
