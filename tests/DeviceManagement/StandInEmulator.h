#pragma once

// The stand-in SDK as a test runs it: a copy whose adb talks to an adb server of the test's own, and
// a free console port for the stand-in emulator.
//
//   fs::path sdk = ownStandInSDK(standIn, root / "sdk", {"HOME=...", "ANDROID_ADB_SERVER_PORT=..."});
//   int console = freeEmulatorConsolePort(5600);
//
// A console port for the stand-in emulator whose adb port (the next one) is free too, from `first`
// (even, moved along by this process's id so parallel test processes rarely meet) up to the last
// console port an emulator takes; 0 when none is free.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

inline int freeEmulatorConsolePort(int first) {
    auto bindable = [](int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return free;
    };
    for (int port = first + (::getpid() % 20) * 2; port <= 5680; port += 2) {
        if (bindable(port) && bindable(port + 1)) {
            return port;
        }
    }
    return 0;
}

// `folder` laid out as the stand-in SDK at `standIn` (its parts linked), with a platform-tools/adb
// that runs the stand-in's adb with `environment` ("KEY=value" each) exported; answers `folder`.
inline std::filesystem::path ownStandInSDK(const std::filesystem::path& standIn,
                                           const std::filesystem::path& folder,
                                           const std::vector<std::string>& environment) {
    std::string exports;
    for (const std::string& variable : environment) {
        exports += "export '" + variable + "'; ";
    }
    std::filesystem::create_directories(folder / "platform-tools");
    for (std::string_view part : {"cmdline-tools", "system-images", "emulator"}) {
        std::filesystem::create_directory_symlink(standIn / part, folder / part);
    }
    const std::filesystem::path adb = folder / "platform-tools/adb";
    std::ofstream(adb) << "#!/bin/sh\n"
                       << exports << "exec '" << (standIn / "platform-tools/adb").string() << "' \"$@\"\n";
    ::chmod(adb.c_str(), 0755);
    return folder;
}

} // namespace obrisk
