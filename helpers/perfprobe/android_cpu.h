// Parser of the guest's `top` thread samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe::android_cpu {

struct Thread {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::string name;
    double cpuPercent = 0;
};

struct Report {
    // At least 1 in a parsed report, and idlePercent doesn't exceed it.
    std::uint32_t capacityPercent = 0;
    std::uint32_t idlePercent = 0;
    // Sorted by falling cpuPercent, then rising tid; no tid occurs twice.
    std::vector<Thread> threads;
};

Report parse(std::string_view top);
json::Out reportJson(const Report& report);

} // namespace obrisk::perfprobe::android_cpu
