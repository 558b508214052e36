#pragma once

// Counts this process's open descriptors whose target (as /proc/self/fd names it) starts with
// `prefix`: "socket:" for sockets, a folder's path for that folder. Counting one kind keeps a
// leak check steady while other threads (the sanitizer's, a library's) open and close
// descriptors of their own.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace obrisk::testing {

inline std::size_t openDescriptors(std::string_view prefix) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.starts_with(prefix)) {
            ++count;
        }
    }
    return count;
}

} // namespace obrisk::testing
