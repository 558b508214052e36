#pragma once

// The standard output of a shell command, for tests that read results with independent tools.

#include <array>
#include <cstdio>
#include <string>

namespace obrisk::testsupport {

inline std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    std::array<char, 4096> buffer{};
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), got);
    }
    ::pclose(pipe);
    return output;
}

} // namespace obrisk::testsupport
