#pragma once

// The first executable `name` on this process's PATH; empty when there is none.

#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace obrisk::testing {

inline std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        std::string candidate = std::string(rest.substr(0, colon)) + "/" + name;
        if (colon != 0 && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return {};
}

} // namespace obrisk::testing
