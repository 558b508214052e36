// Parser of the guest's memory summary by OOM adjustment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe::android_memory {

struct Process {
    std::string name;
    std::uint32_t pid = 0;
    std::uint64_t pssBytes = 0;
};

struct Group {
    std::string name;
    std::uint64_t pssBytes = 0;
    std::vector<Process> processes;
};

struct Report {
    std::uint64_t totalBytes = 0, freeBytes = 0, usedBytes = 0;
    // Signed, unlike the other totals, because the parser accepts a negative lost RAM figure.
    std::int64_t lostBytes = 0;
    // Unset when the summary has no ZRAM row, which differs from a reported zero.
    std::optional<std::uint64_t> zramBytes;
    std::vector<Group> groups;
};

// Throws Failure on malformed or incomplete text; never returns a partial report.
Report parse(std::string_view meminfo);
json::Out reportJson(const Report& report);

} // namespace obrisk::perfprobe::android_memory
