// Recovery sets: staging the directories of a cleanup preview into a private directory
// beside the simulator's data, listing them, and moving everything back. Also the
// directory-handle routines that archiving, reclaiming and clone repair share: every path
// is opened one component at a time from an open directory without following links, every
// moved object is checked by identity before and after, and names are published by a
// rename that never replaces anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "ios_storage.h"
#include "ios_storage_handles.h"
#include "json.h"

namespace obrisk::perfprobe::ios_storage {

namespace recovery {

constexpr std::size_t kReceiptLimit = 16777216;

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};
Identity identityOf(const struct stat& status);

struct Entry {
    std::string name;
    Identity identity;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t modifiedNanos = 0;
    bool directory = false;
};

struct Target {
    std::string path; // relative to data
    Identity identity;
    std::vector<Entry> entries; // sorted by name
};

struct Receipt {
    std::uint32_t version = 1;
    std::string udid;
    std::string expect;
    Identity root;
    std::vector<Target> targets;
};

json::Out identityJson(const Identity& identity);
json::Out receiptJson(const Receipt& receipt);
Identity readIdentity(const json::Value& value);
Receipt readReceipt(const json::Value& value);

// An opened simulator: the canonical device directory, the identity of its data directory
// and descriptors of both.
struct Device {
    std::string path;
    Identity data;
    Fd directory;
    Fd dataDirectory;
};

// ".storage-recovery-" and the token's 64 digits; refuses anything but a token.
std::string recoveryName(std::string_view token);
bool validToken(std::string_view token);

Device openDevice(const Request& request);
Fd openTarget(const Device& device, const Target& target);
// Makes "<prefix>-<pid>-<n>" (mode 0700) in the directory and locks it exclusively, so that
// no clean-up takes it from the live run; returns the name and the locked directory.
std::pair<std::string, LockedDirectory> prepareDirectory(int directory, std::string_view prefix);
void writeAll(int fd, std::string_view bytes);

Target capture(const Device& device, const std::string& path);
std::vector<Entry> captureEntries(int directory, std::uint64_t device);
// The status agrees with the recorded entry: identity, size, modification time and kind.
bool matches(const struct stat& status, const Entry& entry);
void moveEntry(int from, int to, const Entry& entry);
bool needsRestore(int target, int slot, const Entry& entry);
[[noreturn]] void conflict(const std::string& name);

Receipt loadReceipt(int set);
Request recoveryRequest(const Request& request);
void validateReceipt(const Receipt& receipt, const Device& device, const Request& request,
                     std::string_view token);

struct PendingRecovery {
    std::string expect;
    std::uint64_t movedEntries = 0;
};
// The sets that hold entries, read under shared locks; a set that holds nothing (staging
// stopped before its first move, or everything restored) is left out.
std::vector<PendingRecovery> pendingIn(const Device& device, const Request& request);

// The staging and restore request: the storage request and the preview token.
struct ChangeRequest {
    Request target;
    std::string expect;
};
ChangeRequest readChangeRequest(const json::Value& value);

// The listing: reads and changes nothing.
json::Out pending(const Request& request);
json::Out stage(const Request& request, const std::string& token);
json::Out restore(const Request& request, const std::string& token);

} // namespace recovery

namespace reclaim {
// True when the device directory holds the finishing name of an unfinished reclaim.
bool pending(int deviceDirectory);
} // namespace reclaim

} // namespace obrisk::perfprobe::ios_storage
