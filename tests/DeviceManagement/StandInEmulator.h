#pragma once

// The stand-in SDK as a test runs it: a copy whose adb talks to an adb server of the test's own, and
// a console port for the stand-in emulator that no other test takes.
//
//   fs::path sdk = ownStandInSDK(standIn, root / "sdk", {"HOME=...", "ANDROID_ADB_SERVER_PORT=..."});
//   EmulatorConsoleClaim console(5600);     // console.port(), 0 when none is free

#include "MachineLock.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

// A console port for a stand-in emulator whose adb port (the next one) is free too, from `first`
// (even) up to the last console port an emulator takes, the first look moved along by this process's
// id; held for as long as the claim lives. An emulator takes its ports by number from that one small
// range, which every test booting one shares: a look that finds a port free is no promise that it
// still is when the emulator binds it. So each claim also holds the port's lock (MachineLock.h),
// which no other test's claim gets until this one lets go: no two tests boot on the same port,
// whatever the order of their looks and boots.
class EmulatorConsoleClaim {
public:
    // `alsoFree`, when given, is one more port that must be free, this far above the console port
    // (the controller service's, where the app puts it).
    explicit EmulatorConsoleClaim(int first, int alsoFree = 0) {
        const int count = (lastConsolePort - first) / 2 + 1;
        for (int step = 0; step < count && port_ == 0; ++step) {
            const int port = first + ((::getpid() + step) % count) * 2;
            auto lock = std::make_unique<testing::MachineLock>(testing::consolePortLock(port),
                                                               testing::MachineLock::Wait::no);
            if (lock->held() && bindable(port) && bindable(port + 1) &&
                (alsoFree == 0 || bindable(port + alsoFree))) {
                port_ = port;
                lock_ = std::move(lock);
            }
        }
    }
    EmulatorConsoleClaim(const EmulatorConsoleClaim&) = delete;
    EmulatorConsoleClaim& operator=(const EmulatorConsoleClaim&) = delete;

    int port() const noexcept { return port_; }

    // The last console port an emulator takes.
    static constexpr int lastConsolePort = 5680;

    static bool bindable(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return free;
    }

private:
    int port_ = 0;
    std::unique_ptr<testing::MachineLock> lock_;
};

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
