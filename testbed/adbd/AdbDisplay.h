#pragma once

// The device's display as the window system reports it ("dumpsys display": logical display 0 with
// its sizes and rounded corners) and its runtime overlays ("cmd overlay list|enable|disable"); an
// emulator's guest has its emulation overlays, on.

#include "AdbShellIO.h"

#include <map>
#include <mutex>
#include <string>

namespace obrisk::testbed {

class AdbCommandTable;

class AdbDisplayService {
public:
    explicit AdbDisplayService(bool emulator) : emulator_(emulator) { }

    void addTo(AdbCommandTable& commands);

private:
    int overlay(const AdbArgs& args, AdbShellIO& io);

    bool emulator_;
    std::mutex mutex_;
    std::map<std::string, bool> overlays_; // package -> enabled
    bool seeded_ = false;
};

} // namespace obrisk::testbed
