#pragma once

// Reading what a child process writes, as it comes.
//
//   std::string seen;
//   EXPECT_TRUE(readUntil(child.error(), seen, "Launched", 30s)) << seen;

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace obrisk::testing {

// Reads from `descriptor` into `seen` until it holds `text` at or after `from` (true), the time runs
// out or the pipe ends (then whether it holds the text). A `seen` that collects the output of several
// processes in turn passes its size as `from`, so that an earlier process's line never stands in for
// the one the new process has yet to write.
inline bool readUntil(int descriptor, std::string& seen, const std::string& text,
                      std::chrono::milliseconds limit, std::size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (seen.find(text, from) == std::string::npos) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{descriptor, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            return seen.find(text, from) != std::string::npos;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace obrisk::testing
