#pragma once

// This process's mappings as the kernel counts their resident pages (/proc/self/smaps), for tests of
// memory that must leave the process while the mapping stays.
//
//   auto shown = residentMappings([&](const ResidentMapping& m) { return m.start == address; });
//   long kib = residentKiB(shown);

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace obrisk {

struct ResidentMapping {
    std::uintptr_t start = 0;
    std::string permissions; // "r-xp"
    std::string path; // empty for anonymous memory
    long rssKiB = 0;
    long anonymousKiB = 0;
};

inline std::vector<ResidentMapping>
residentMappings(const std::function<bool(const ResidentMapping&)>& wanted) {
    std::vector<ResidentMapping> all;
    std::ifstream smaps("/proc/self/smaps");
    for (std::string line; std::getline(smaps, line);) {
        const auto colon = line.find(':');
        const auto dash = line.find('-');
        if (dash != std::string::npos && (colon == std::string::npos || dash < colon) &&
            std::isxdigit(static_cast<unsigned char>(line[0]))) {
            ResidentMapping mapping;
            std::istringstream fields(line);
            std::string range, offset, device, inode;
            fields >> range >> mapping.permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, mapping.path);
            mapping.start = std::strtoull(range.c_str(), nullptr, 16);
            all.push_back(std::move(mapping));
        } else if (!all.empty() && line.rfind("Rss:", 0) == 0) {
            all.back().rssKiB = std::strtol(line.c_str() + 4, nullptr, 10);
        } else if (!all.empty() && line.rfind("Anonymous:", 0) == 0) {
            all.back().anonymousKiB = std::strtol(line.c_str() + 10, nullptr, 10);
        }
    }
    std::vector<ResidentMapping> kept;
    for (ResidentMapping& mapping : all) {
        if (wanted(mapping)) {
            kept.push_back(std::move(mapping));
        }
    }
    return kept;
}

inline long residentKiB(const std::vector<ResidentMapping>& mappings) {
    long total = 0;
    for (const ResidentMapping& mapping : mappings) {
        total += mapping.rssKiB;
    }
    return total;
}

} // namespace obrisk
