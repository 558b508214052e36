#pragma once

// What the kernel says of a process in /proc/PID/status, as the roads read an app's memory.
//
//   std::uint64_t resident = testing::statusBytes(app.pid(), "VmRSS:");

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace obrisk::testing {

// A field of /proc/PID/status in bytes ("VmRSS:", "VmHWM:"); 0 once the process is gone.
inline std::uint64_t statusBytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            std::istringstream value(line.substr(field.size()));
            std::uint64_t kilobytes = 0;
            value >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
}

} // namespace obrisk::testing
