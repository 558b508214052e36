#pragma once

// The stand-in SDK as a test runs it: a copy whose adb talks to an adb server of the test's own (on
// a port the system chose), and the stand-in emulator booted on a free console port.
//
//   std::string server = "ANDROID_ADB_SERVER_PORT=" + std::to_string(systemChosenPort());
//   fs::path sdk = ownStandInSDK(standIn, root / "sdk", {"HOME=...", server});
//   BootedStandIn booted = bootStandInEmulator(standIn / "emulator/emulator", {"-avd", "Lean"}, 5600,
//                                              environment);
//   ASSERT_NE(booted.line.find("Boot completed"), std::string::npos) << booted.line;

#include "SpawnedChild.h"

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

// Whether a console port and its adb port (the next one) are both free on the loopback.
inline bool emulatorConsolePortFree(int port) {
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
    return bindable(port) && bindable(port + 1);
}

// A console port for the stand-in emulator whose adb port is free too, from `first` (even, moved
// along by this process's id so parallel test processes rarely meet) up to the last console port an
// emulator takes; 0 when none is free.
inline int freeEmulatorConsolePort(int first) {
    for (int port = first + (::getpid() % 20) * 2; port <= 5680; port += 2) {
        if (emulatorConsolePortFree(port)) {
            return port;
        }
    }
    return 0;
}

// A loopback port the system chose, let go again for a server the test starts next (an adb server of
// its own): it meets no other test's.
inline int systemChosenPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A stand-in emulator started as `program` with `arguments` and "-port <console>", on the first free
// console port from `first` on, and its first line of output ("INFO | Boot completed: ..." once
// booted; empty when it ended without one). Another test's emulator may take the port between the
// check and the emulator's own bind: the emulator then fails to start, the port stays taken, and it
// is started again on the next free one. Later lines are read from emulator->output().
struct BootedStandIn {
    std::unique_ptr<testing::SpawnedChild> emulator;
    std::string serial; // "emulator-<console>" once booted
    std::string line;
};

inline BootedStandIn bootStandInEmulator(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments, int first,
                                         const std::vector<std::string>& environment) {
    BootedStandIn booted;
    for (int console = freeEmulatorConsolePort(first); console != 0;
         console = freeEmulatorConsolePort(first)) {
        std::vector<std::string> words = arguments;
        words.insert(words.end(), {"-port", std::to_string(console)});
        booted.emulator = std::make_unique<testing::SpawnedChild>(
            program.string(), words,
            testing::SpawnedChild::Options{.environment = environment, .output = true});
        booted.line.clear();
        for (char c; ::read(booted.emulator->output(), &c, 1) == 1 && c != '\n';) {
            booted.line += c;
        }
        if (booted.line.find("Boot completed") != std::string::npos) {
            booted.serial = "emulator-" + std::to_string(console);
            return booted;
        }
        booted.emulator->wait();
        if (emulatorConsolePortFree(console)) {
            return booted; // the port is free again: the emulator failed for a reason of its own
        }
    }
    return booted;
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
