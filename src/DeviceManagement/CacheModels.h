#pragma once

// What the caches service reports and takes back: an item per developer cache (what the person
// sees), the service's private record of it (the folder to empty, its identity when measured, what
// clearing does), and the confirmation of what the person agreed to clear.

#include "Runtime/UUID.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace obrisk {

enum class CacheRisk { safe, rebuildsSlowly, losesData };

std::string_view rawValue(CacheRisk risk) noexcept;
std::optional<CacheRisk> cacheRisk(std::string_view raw) noexcept;

struct CacheItem {
    std::string id; // fresh for every item of every scan
    std::string title;
    std::filesystem::path path; // as reached from the home folder
    std::filesystem::path resolvedPath;
    std::int64_t bytes = 0; // allocated bytes when measured
    CacheRisk risk = CacheRisk::rebuildsSlowly;
    std::string clearingCost;
    bool hasSize = false;
    UUID scanID;

    bool operator==(const CacheItem&) const = default;
};

struct CacheRecord {
    struct Simulator {
        std::string udid;
        bool operator==(const Simulator&) const = default;
    };
    struct Contents {
        bool operator==(const Contents&) const = default;
    };
    struct RestartADB {
        bool operator==(const RestartADB&) const = default;
    };
    using Action = std::variant<Simulator, Contents, RestartADB>;

    CacheItem item;
    std::filesystem::path root; // measured and, for Contents, emptied
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Action action = Contents{};
};

struct ClearConfirmation {
    std::string id;
    std::int64_t bytes = 0;

    static ClearConfirmation of(const CacheItem& item) { return {item.id, item.bytes}; }
};

} // namespace obrisk
