#pragma once

// A testbed Android device that the real debug bridge reaches: it speaks the bridge's transport on
// a loopback TCP port (so "adb connect 127.0.0.1:<port>" adds it), serves the shell (protocol v2,
// with exit statuses), file sync (push, pull, stat, list) and connections to its abstract sockets
// (forwards), and shows the testbed phone: "input" acts on it, "screencap" draws it, "am start"
// opens its apps and "logcat" prints their lines. Its file system is a folder of the host.
//
//   AdbDevice device({.serial = "TESTBED01", .root = folder});
//   std::cout << device.port() << "\n";        // listening once constructed
//   return device.run();                       // until SIGTERM or SIGINT
//
// Needs a QGuiApplication (offscreen serves) on the thread that calls run(): the phone lives there.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace obrisk {
class Clock;
}

namespace obrisk::testbed {

class AdbDevice {
public:
    struct Options {
        std::string serial = "TESTBED0001";
        // 0 picks a free port.
        std::uint16_t port = 0;
        // The device's file system; "/" of the device is this folder.
        std::filesystem::path root;
        std::string model = "Testbed Phone";
        // When set, every shell line the device serves is appended to this file (outside the
        // device's own file system), each ended by a zero byte: what the host really sent.
        std::filesystem::path record;
        // Each frame stands the phone's thread still this long after drawing it (a slow or loaded
        // machine, for tests).
        double drawSeconds = 0;
        // A device resumed from a saved state keeps the boot id its folder holds (a cold start makes a
        // fresh one).
        bool resume = false;
        // Framework services a booted guest still lacks: its service checks do not find them.
        std::set<std::string> missingServices;
        // The AVD an emulator's guest was started from, as its properties say; none for a phone.
        std::string avdName;
        // The API level of its system image; its release property follows from it.
        int apiLevel = 34;
        // The device's own time: what its log lines are stamped with. Clock::live() when absent.
        Clock* clock = nullptr;
        // The shared-memory screen's name; empty: one of this device's own, "/obrisk-testbed-adb-"
        // with the serial and a random part, which no other device's screen ever takes.
        std::string screen;
    };

    explicit AdbDevice(Options options);
    ~AdbDevice();
    AdbDevice(const AdbDevice&) = delete;
    AdbDevice& operator=(const AdbDevice&) = delete;

    std::uint16_t port() const;
    // The shared-memory screen's name.
    std::string screenName() const;
    // Serves until SIGTERM or SIGINT; the exit status.
    int run();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace obrisk::testbed
