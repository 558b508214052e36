// Repair of a cloned simulator that still refers to its source: links retargeted by
// atomic swaps and generated registries moved aside, all of it kept in a recovery
// directory beside the simulator set so that a restore undoes it exactly and a
// finalization ends it once the clone has rebuilt what was moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ios_clone.h"
#include "ios_storage.h"
#include "ios_storage_handles.h"
#include "json.h"

namespace obrisk::perfprobe::ios_clone::repair {

using ios_storage::Fd;
using ios_storage::recovery::LockedDirectory;

// Device and inode of a file system object.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};
Identity identityOf(const struct stat& status);
Identity handleIdentity(int fd);
// ASCII capitals lowered, every other byte kept.
std::string lowerAscii(std::string text);

// A symbolic link as read: its own identity and its text.
struct Link {
    Identity identity;
    std::string target;
    bool operator==(const Link&) const = default;

    // Fails unless `name` below `directory` is a symbolic link that stays the same
    // object while its text is read.
    static Link read(int directory, const std::string& name);
};

struct Change {
    std::string path; // relative to the clone's device directory
    Identity parent;
    Link original;
    std::string replacement;
};

struct Entry {
    Change change;
    Link staged;
};

struct SourceIdentity {
    std::string udid; // ASCII letters lowered
    Identity identity;
    bool operator==(const SourceIdentity&) const = default;

    static SourceIdentity read(const Request& request);
};

namespace registry {

struct FileIdentity {
    Identity inode;
    std::int64_t size = 0;
    std::string sha256;
    bool operator==(const FileIdentity&) const = default;
};

struct Entry {
    std::string path;
    Identity parent;
    FileIdentity file;
};

} // namespace registry

struct Receipt {
    std::uint32_t version = 1;
    Identity clone;
    std::optional<SourceIdentity> source;
    std::vector<Entry> entries;
    std::vector<registry::Entry> registries;
};

struct Outcome {
    std::uint64_t links = 0;
    std::uint64_t registryFiles = 0;
};

constexpr std::size_t kReceiptLimit = 4194304;

json::Out identityJson(const Identity& identity);
json::Out linkJson(const Link& link);
json::Out changeJson(const Change& change);
json::Out fileIdentityJson(const registry::FileIdentity& file);
json::Out registryEntryJson(const registry::Entry& entry);
json::Out receiptJson(const Receipt& receipt);
json::Out outcomeJson(const Outcome& outcome);
Receipt readReceipt(const json::Value& value);

// The clone opened through handles from "/", checked to share one file system with its
// set and the set's parent, where the recovery directory lives.
struct Device {
    std::string udidName;
    std::string setName;
    std::string recoveryName;
    Identity setIdentity;
    Identity cloneIdentity;
    Fd parentHandle;
    Fd setHandle;
    Fd deviceHandle;

    static Device open(const Simulator& clone);
    // The directory holding `path` (relative to the clone's device directory).
    Fd parent(const std::string& path) const;
};

// Reads "receipt.json" of an open recovery directory.
Receipt readReceiptFile(int recovery);
// Removes the slots "0".."count-1" and "receipt.json" (absent names skipped), then the
// directory `name` itself from `parentHandle`, and flushes the parent.
void removeWork(int parentHandle, int directory, const std::string& name, std::size_t count);
// A fresh work or scratch name for this process.
std::string scratchName();
// The last component of a clone-relative path.
std::string linkName(const std::string& path);

struct Plan {
    json::Out preview;
    std::optional<std::string> expect;
    std::vector<Change> changes;
    std::vector<registry::Entry> registries;
};

Plan plan(const Device& device, const Request& request);
bool isRepaired(int linkDirectory, int recovery, const std::string& slot, const Entry& entry);
void exchange(int linkDirectory, int recovery, const std::string& slot, const Entry& entry, bool repaired);

json::Out preview(const Request& request);
Outcome apply(const Request& request, const std::string& expect);
Outcome restore(const Simulator& clone);
Outcome restorePair(const Request& request);

namespace registry {

bool allowed(const std::string& path);
// None when the name does not exist.
std::optional<std::pair<FileIdentity, std::string>> read(int directory, const std::string& name);
std::vector<Entry> capture(const Device& device, const std::string& directory,
                           const std::string& sourceDirectory, bool together);
std::vector<Entry> scan(const Device& device, const std::string& sourceDirectory);
// True when the file is in its slot, false when it is in the clone; with the handle of
// its directory in the clone.
std::pair<bool, Fd> check(const Device& device, int recovery, const std::string& slot, const Entry& entry);
void moveFile(const Device& device, int recovery, const std::string& slot, const Entry& entry, bool intoSlot);
std::optional<FileIdentity> rebuilt(const Device& device, const Entry& entry);
bool savedCopy(int recovery, const std::string& slot, const Entry& entry, bool tolerateMissing);
std::string slotName(std::size_t index);

} // namespace registry

namespace finish {

struct Recovery {
    LockedDirectory handle;
    bool finalizing = false;
};

std::optional<Recovery> open(const Device& device, LockedDirectory::Mode mode);
bool savedLink(const Recovery& recovery, const std::string& slot, const Link& original);
std::optional<std::string> token(const Device& device, const Recovery& recovery, const Receipt& receipt,
                                 const Report& report);
Outcome finalize(const Request& request, const std::string& expect);

} // namespace finish

// Command requests.
struct RepairRequest {
    Request target;
    std::string expect;
};
RepairRequest readRepairRequest(const json::Value& value);
// A pair, or a single simulator.
using RestoreTarget = std::pair<std::optional<Request>, std::optional<Simulator>>;
RestoreTarget readRestoreTarget(const json::Value& value);

} // namespace obrisk::perfprobe::ios_clone::repair
