#pragma once

// Whether an Android device whose link dropped is still there. The answer leans towards yes: a
// device counts as gone only when the debug bridge answered its device list ten times in a row
// without it (under its serial or any token that was its route), 0.5 s apart; a bridge that
// fails, or a cancelled wait, counts as present.
//
//   bool there = co_await AndroidPresence::isPresent(serial, listDevices, clock);
//   bool running = co_await AndroidPresence::emulatorIsPresent("emulator-5554", listDevices, clock);
//
// An emulator answers for itself first: one status call to its controller (found through the file
// it announces itself with) that replies within a second means it is there; without an endpoint,
// a connection or a reply the device list decides as for a phone.
//
// `listDevices` runs the bridge with the single argument "devices" under the given time-out and
// gives its standard output, or throws on any failure (the app's tool runner does that).

#include "DeviceManagement/AdbRoutes.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace obrisk {

struct AndroidPresence {
    using DeviceList = std::function<boost::asio::awaitable<std::string>(Clock::Duration timeout)>;

    static constexpr auto listTimeout = std::chrono::seconds(3);
    static constexpr int runs = 10;
    static constexpr auto pause = std::chrono::milliseconds(500);

    static boost::asio::awaitable<bool> isPresent(std::string serial, DeviceList listDevices, Clock& clock,
                                                  const AdbRoutes& routes = AdbRoutes::shared(),
                                                  std::stop_token stop = {});

    static constexpr auto statusLimit = std::chrono::seconds(1);

    static boost::asio::awaitable<bool> emulatorIsPresent(std::string serial, DeviceList listDevices,
                                                          Clock& clock, std::filesystem::path discoveryFolder,
                                                          const AdbRoutes& routes = AdbRoutes::shared(),
                                                          std::stop_token stop = {});
};

} // namespace obrisk
