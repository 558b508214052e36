// Clone repair: the plan and its expect token, the verified swap of a link with its slot,
// and the apply and restore runs. Every step that touches the clone is one atomic rename
// or swap, checked afterwards, with both directories flushed; a run that dies at any
// point leaves a state that restore brings back.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "ios_clone_repair.h"

namespace obrisk::perfprobe::ios_clone::repair {

using ios_storage::recovery::openPath;
using ios_storage::recovery::renameNoReplace;
using ios_storage::recovery::syncDirectory;
using ios_storage::recovery::systemFailure;
using ios_storage::recovery::writePrivateFile;
using json::Out;
using json::OutArray;
using json::OutObject;

namespace {

std::string digestToken(const Out& elements) {
    ios_storage::Sha256 sha;
    sha.update(elements.compact());
    return "sha256:" + sha.hex();
}

Out pathList(const std::vector<registry::Entry>& registries) {
    OutArray paths;
    for (const auto& r : registries) {
        paths.push_back(Out(r.path));
    }
    return paths;
}

Out previewJson(const Out& audit, const std::optional<std::string>& expect, bool pending, bool sourceMatches,
                Out registryFiles, const std::optional<std::string>& finalizeExpect, bool finalizing) {
    return OutObject{{"audit", audit},
                     {"expect", Out::optional(expect)},
                     {"recovery_pending", Out(pending)},
                     {"recovery_source_matches", Out(sourceMatches)},
                     {"registry_files", std::move(registryFiles)},
                     {"finalize_expect", Out::optional(finalizeExpect)},
                     {"finalization_pending", Out(finalizing)}};
}

Outcome restoreClone(const Simulator& clone, const std::optional<SourceIdentity>& expected) {
    Device device = Device::open(clone);
    auto recovery = finish::open(device, LockedDirectory::Mode::Exclusive);
    if (!recovery) {
        throw Failure("No clone recovery receipt exists");
    }
    if (recovery->finalizing) {
        throw Failure("Clone repair finalization is already in progress");
    }
    int handle = recovery->handle.get();
    Receipt receipt = readReceiptFile(handle);
    if (receipt.version != 1 || receipt.clone != device.cloneIdentity ||
        (receipt.entries.empty() && receipt.registries.empty())) {
        throw Failure("The recovery receipt belongs to a different clone");
    }
    if (expected && (!receipt.source || *receipt.source != *expected)) {
        throw Failure("The recovery receipt does not match this source simulator");
    }

    // Every item must be in one of its two known states before anything moves.
    for (std::size_t i = 0; i < receipt.entries.size(); ++i) {
        const Entry& entry = receipt.entries[i];
        isRepaired(device.parent(entry.change.path).get(), handle, std::to_string(i), entry);
    }
    for (std::size_t k = 0; k < receipt.registries.size(); ++k) {
        registry::check(device, handle, registry::slotName(k), receipt.registries[k]);
    }
    for (std::size_t k = receipt.registries.size(); k-- > 0;) {
        registry::moveFile(device, handle, registry::slotName(k), receipt.registries[k], false);
    }
    for (std::size_t i = receipt.entries.size(); i-- > 0;) {
        const Entry& entry = receipt.entries[i];
        exchange(device.parent(entry.change.path).get(), handle, std::to_string(i), entry, false);
    }

    struct stat named { };
    if (::fstatat(device.parentHandle.get(), device.recoveryName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        systemFailure(errno);
    }
    if (identityOf(named) != handleIdentity(handle)) {
        throw Failure("The clone recovery directory changed during restore");
    }
    std::string scratch = scratchName();
    renameNoReplace(device.parentHandle.get(), device.recoveryName, device.parentHandle.get(), scratch);
    syncDirectory(device.parentHandle.get());
    removeWork(device.parentHandle.get(), handle, scratch, receipt.entries.size());
    return Outcome{receipt.entries.size(), receipt.registries.size()};
}

} // namespace

Plan plan(const Device& device, const Request& request) {
    auto source = ios_clone::device(request.source);
    Identity sourceIdentity = identityOf(source.status);
    Report report = auditReport(request);
    Out audit = reportJson(report);
    Plan p;
    auto recovery = finish::open(device, LockedDirectory::Mode::Shared);
    if (!recovery) {
        p.registries = registry::scan(device, source.directory);
        for (const auto& finding : report.findings) {
            if (finding.kind != Finding::Kind::Symlink || !finding.replacement) {
                continue;
            }
            Fd directory = device.parent(finding.path);
            Link link = Link::read(directory.get(), linkName(finding.path));
            if (link.target != finding.target) {
                throw Failure("A clone symlink changed during preview");
            }
            p.changes.push_back(
                Change{finding.path, handleIdentity(directory.get()), link, *finding.replacement});
        }
        if ((!p.changes.empty() || !p.registries.empty()) && p.changes.size() == report.findings.size()) {
            OutArray changes, registries;
            for (const auto& c : p.changes) {
                changes.push_back(changeJson(c));
            }
            for (const auto& r : p.registries) {
                registries.push_back(registryEntryJson(r));
            }
            p.expect = digestToken(OutArray{Out(source.directory), identityJson(sourceIdentity), audit,
                                            identityJson(device.cloneIdentity), Out(std::move(changes)),
                                            Out(std::move(registries))});
        }
        p.preview = previewJson(audit, p.expect, false, false, pathList(p.registries), std::nullopt, false);
        return p;
    }
    Receipt receipt = readReceiptFile(recovery->handle.get());
    bool matches = receipt.version == 1 && receipt.clone == device.cloneIdentity && receipt.source &&
                   receipt.source->udid == lowerAscii(report.sourceUdid) &&
                   receipt.source->identity == sourceIdentity;
    std::optional<std::string> finalizeExpect;
    if (matches) {
        finalizeExpect = finish::token(device, *recovery, receipt, report);
    }
    p.preview = previewJson(audit, std::nullopt, true, matches, pathList(receipt.registries), finalizeExpect,
                            recovery->finalizing);
    return p;
}

bool isRepaired(int linkDirectory, int recovery, const std::string& slot, const Entry& entry) {
    std::string name = linkName(entry.change.path);
    if (handleIdentity(linkDirectory) != entry.change.parent) {
        throw Failure("A clone link directory changed");
    }
    Link inClone = Link::read(linkDirectory, name);
    Link inSlot = Link::read(recovery, slot);
    if (inClone == entry.change.original && inSlot == entry.staged) {
        return false;
    }
    if (inClone == entry.staged && inSlot == entry.change.original) {
        return true;
    }
    throw Failure("A clone or recovery symlink changed independently. The recovery directory was retained.");
}

void exchange(int linkDirectory, int recovery, const std::string& slot, const Entry& entry, bool repaired) {
    if (isRepaired(linkDirectory, recovery, slot, entry) == repaired) {
        return;
    }
    std::string name = linkName(entry.change.path);
    if (::renameat2(linkDirectory, name.c_str(), recovery, slot.c_str(), RENAME_EXCHANGE) != 0) {
        systemFailure(errno);
    }
    if (isRepaired(linkDirectory, recovery, slot, entry) != repaired) {
        throw Failure("Clone symlink exchange could not be verified");
    }
    syncDirectory(linkDirectory);
    syncDirectory(recovery);
}

Out preview(const Request& request) {
    Device device = Device::open(request.clone);
    return plan(device, request).preview;
}

Outcome apply(const Request& request, const std::string& expect) {
    Device device = Device::open(request.clone);
    SourceIdentity source = SourceIdentity::read(request);
    Plan first = plan(device, request);
    if (!first.expect || *first.expect != expect) {
        throw Failure("The clone repair preview changed or needs review");
    }

    int parent = device.parentHandle.get();
    std::string work = scratchName();
    if (::mkdirat(parent, work.c_str(), 0700) != 0) {
        systemFailure(errno);
    }
    Fd workHandle = openPath(parent, work);
    std::optional<LockedDirectory> lock;
    std::vector<Entry> entries;
    try {
        Fd duplicate(::fcntl(workHandle.get(), F_DUPFD_CLOEXEC, 0));
        if (duplicate.get() < 0) {
            systemFailure(errno);
        }
        lock.emplace(std::move(duplicate), LockedDirectory::Mode::Exclusive);
        for (std::size_t i = 0; i < first.changes.size(); ++i) {
            std::string slot = std::to_string(i);
            if (::symlinkat(first.changes[i].replacement.c_str(), workHandle.get(), slot.c_str()) != 0) {
                systemFailure(errno);
            }
            entries.push_back(Entry{first.changes[i], Link::read(workHandle.get(), slot)});
        }
        Receipt receipt{1, device.cloneIdentity, source, entries, first.registries};
        std::string text = receiptJson(receipt).compact();
        if (text.size() > kReceiptLimit) {
            throw Failure("Clone repair receipt is too large");
        }
        writePrivateFile(workHandle.get(), "receipt.json", text);
        syncDirectory(workHandle.get());

        Request again = request;
        Plan second = plan(device, again);
        if (!second.expect || *second.expect != expect || SourceIdentity::read(again) != source) {
            throw Failure("The clone changed while preparing repair. Preview again.");
        }
        renameNoReplace(parent, work, parent, device.recoveryName);
    } catch (...) {
        // Whatever ended the preparation (an allocation, a library's own error), the clone is
        // untouched and nothing would ever read the work folder.
        removeWork(parent, workHandle.get(), work, first.changes.size());
        throw;
    }
    syncDirectory(parent);

    int recovery = workHandle.get();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        exchange(device.parent(entries[i].change.path).get(), recovery, std::to_string(i), entries[i], true);
    }
    for (std::size_t k = 0; k < first.registries.size(); ++k) {
        registry::moveFile(device, recovery, registry::slotName(k), first.registries[k], true);
    }

    Report after = auditReport(request);
    if (!after.findings.empty() || !registry::scan(device, after.sourceDirectory).empty()) {
        throw Failure("Source references remain after clone repair. The recovery directory was retained.");
    }
    return Outcome{entries.size(), first.registries.size()};
}

Outcome restore(const Simulator& clone) {
    return restoreClone(clone, std::nullopt);
}

Outcome restorePair(const Request& request) {
    SourceIdentity source = SourceIdentity::read(request);
    return restoreClone(request.clone, source);
}

} // namespace obrisk::perfprobe::ios_clone::repair
