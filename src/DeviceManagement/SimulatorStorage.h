#pragma once

// What perfprobe tells of a shut-down simulator's data folder and what the app asks it to move: the
// four kinds of disposable data a person may clean up, the storage report by category, the preview
// of a cleanup with the token staging must hand back, the recovery sets waiting to be restored, and
// the two changes (stage, restore). The decoders read perfprobe's reply text and need every key
// they read; keys they do not read are ignored.
//
//   StorageReport report = StorageReport::decode(reply);             // "ios-storage"
//   CleanupPreview preview = CleanupPreview::decode(reply);          // "ios-storage-cleanup-preview"
//   JSONValue selected = SimulatorStorage::selectionJSON(SimulatorStorage::standard());
//
// A reply that does not have the expected form throws SimulatorStorageDecodeError. Light header.

#include "Runtime/JSONValue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

enum class CleanupCategory : std::uint8_t { caches, logs, temporary, linguisticData };

// Stage moves the previewed entries into a recovery set; restore puts a recovery set back.
enum class StorageOperation : std::uint8_t { stage, restore };

class SimulatorStorageDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StorageReport {
    struct Row {
        std::string category; // perfprobe's name, such as "caches" or "required-siri-assets"
        std::uint64_t allocatedBytes = 0;
        bool cleanupCandidate = false;
        bool selected = false;
        bool operator==(const Row&) const = default;
    };
    std::string udid;
    std::uint64_t allocatedBytes = 0;
    std::uint64_t selectedAllocatedBytes = 0;
    std::uint64_t skippedSymlinks = 0;
    std::vector<Row> rows;
    bool operator==(const StorageReport&) const = default;

    static StorageReport decode(std::string_view reply);
};

struct CleanupPreview {
    struct Directory {
        std::string relativePath; // under the data folder
        std::uint64_t allocatedBytes = 0;
        bool operator==(const Directory&) const = default;
    };
    struct Skipped {
        std::string relativePath;
        std::string reason; // perfprobe's hyphenated word, such as "contains-hard-link"
        bool operator==(const Skipped&) const = default;
    };
    std::string udid;
    std::string expect;
    std::vector<Directory> targets;
    std::vector<Skipped> skipped;
    std::uint64_t estimatedAllocatedBytes = 0;
    bool operator==(const CleanupPreview&) const = default;

    static CleanupPreview decode(std::string_view reply);
};

// One recovery set still on the simulator's disk: the token that restores it.
struct StorageRecovery {
    std::string expect;
    std::int64_t movedEntries = 0;
    bool operator==(const StorageRecovery&) const = default;

    // perfprobe's recovery list: an array of {"expect", "moved_entries"}.
    static std::vector<StorageRecovery> decodeList(std::string_view reply);
};

struct SimulatorStorage {
    static constexpr std::array<CleanupCategory, 4> categories{CleanupCategory::caches, CleanupCategory::logs,
                                                               CleanupCategory::temporary,
                                                               CleanupCategory::linguisticData};

    // "caches", "logs", "temporary", "linguistic-data".
    static std::string_view rawValue(CleanupCategory category);
    static std::optional<CleanupCategory> category(std::string_view rawValue);
    // Caches, logs and temporary files: what a cleanup starts with (downloaded language data is
    // left unless the person asks for it).
    static std::set<CleanupCategory> standard();
    // The raw values in the table's order.
    static JSONValue selectionJSON(const std::set<CleanupCategory>& selected);
};

} // namespace obrisk
