#include "Devices/Android/Emulator/EmulatorPresence.h"

#include "DeviceManagement/AdbRoutes.h"

#include <sstream>
#include <vector>

namespace obrisk {

EmulatorPresence::EmulatorPresence(std::string serial, Sources sources, Clock& clock)
    : serial_(std::move(serial)), sources_(std::move(sources)), clock_(clock) { }

bool EmulatorPresence::listsSerial(const std::string& devices, const std::string& serial) {
    std::vector<std::string> lines;
    std::istringstream in(devices);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return AdbRoutes::shared().lists(serial, {lines.begin(), lines.end()}, '\t');
}

boost::asio::awaitable<bool> EmulatorPresence::present() const {
    if (sources_.emulatorPresent) {
        co_return co_await sources_.emulatorPresent(serial_);
    }
    co_return co_await AndroidPresence::emulatorIsPresent(serial_, sources_.listDevices, clock_,
                                                          sources_.discoveryFolder);
}

boost::asio::awaitable<bool> EmulatorPresence::goneCheck() const {
    if (!sources_.listDevices) {
        co_return false;
    }
    int absent = 0;
    for (int poll = 0; poll < gonePolls; ++poll) {
        if (poll > 0) {
            co_await clock_.sleep(gonePause);
        }
        bool listed = true;
        try {
            std::string devices = co_await sources_.listDevices(gonePollLimit);
            listed = listsSerial(devices, serial_);
        } catch (const std::exception&) {
            listed = true;
        }
        absent = listed ? 0 : absent + 1;
        if (absent >= goneAbsences) {
            co_return true;
        }
    }
    co_return false;
}

} // namespace obrisk
