#pragma once

// Whether one emulator is still there, as its backend's teardown asks: present now (its controller
// service answers, or the debug bridge lists it), and gone for good (missing from the bridge's list
// several polls in a row, which makes a teardown that could not be confirmed count as done).
//
//   EmulatorPresence presence("emulator-5554", {.listDevices = ...}, clock);
//   bool running = co_await presence.present();
//   bool gone = co_await presence.goneCheck();
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/AndroidPresence.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace obrisk {

class EmulatorPresence {
public:
    static constexpr auto gonePollLimit = std::chrono::seconds(30);
    static constexpr auto gonePause = std::chrono::milliseconds(500);
    static constexpr int gonePolls = 10;
    static constexpr int goneAbsences = 3;

    struct Sources {
        // Where emulators announce their controller endpoints.
        std::filesystem::path discoveryFolder;
        // "adb devices" under a time limit: its standard output, or a throw.
        AndroidPresence::DeviceList listDevices;
        // Whether the emulator still runs; empty: its controller service or the bridge's list answers.
        std::function<boost::asio::awaitable<bool>(std::string serial)> emulatorPresent;
    };

    EmulatorPresence(std::string serial, Sources sources, Clock& clock);

    boost::asio::awaitable<bool> present() const;
    // True once the bridge's list missed the serial three polls in a row (of ten, half a second
    // apart); false without a list or while it keeps naming the serial.
    boost::asio::awaitable<bool> goneCheck() const;
    // Whether the bridge's device list names the serial.
    static bool listsSerial(const std::string& devices, const std::string& serial);

private:
    std::string serial_;
    Sources sources_;
    Clock& clock_;
};

} // namespace obrisk
