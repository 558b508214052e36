#pragma once

// The gate of every read-only diagnostic that runs a command inside a running Android emulator: the
// console must name the selected AVD, the guest must say it is an emulator, and its boot id is read
// before and after the command so that a reboot in between is never taken for a reading.
//
//   EmulatorGuest::Reading r = co_await EmulatorGuest::read(tools, row, {"top", "-b", "-n", "1"}, 7s);
//   EmulatorGuest::Health h = co_await EmulatorGuest::health(tools, row);      // perfprobe's verdict
//   auto readiness = co_await EmulatorGuest::bootReadiness(tools, "emulator-5554", 5s);
//
// Failures are BackendFailure unavailable with the texts below; the bridge's and perfprobe's own
// failures pass on unchanged. Nothing is kept between calls.

#include "DeviceManagement/EmulatorConsole.h"
#include "Devices/Android/Guest/GuestTools.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/UUID.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::EmulatorGuest {

inline constexpr std::string_view notEmulator = "Guest diagnostics require a running Android emulator.";
inline constexpr std::string_view unverified =
    "Could not verify the selected emulator's AVD and boot identity.";
inline constexpr std::string_view notGuest = "Guest diagnostics require an Android emulator guest.";
inline constexpr std::string_view restarted = "The emulator restarted while reading the guest. Try again.";
inline constexpr std::string_view notSerial = "Guest diagnostics require an Android emulator serial.";

// Read by the one rule of EmulatorConsole.h: booting, servicesPending or ready.
using obrisk::BootReadiness;

struct Reading {
    UUID bootID;
    std::string output; // untrimmed
};

struct Health {
    UUID bootID;
    std::string report; // perfprobe's reply, undecoded
};

// "emulator-" and digits, as a whole.
bool isEmulatorSerial(std::string_view serial);
// Text split at every line break (LF, VT, FF, CR, CR LF, NEL, LS, PS), empty pieces dropped.
std::vector<std::string> lineBreakPieces(std::string_view text);

boost::asio::awaitable<Reading> read(const GuestTools& tools, DeviceTarget target,
                                     std::vector<std::string> command, std::chrono::milliseconds timeout);
boost::asio::awaitable<Health> health(const GuestTools& tools, DeviceTarget target);
boost::asio::awaitable<BootReadiness> bootReadiness(const GuestTools& tools, std::string serial,
                                                    std::chrono::milliseconds timeout);

} // namespace obrisk::EmulatorGuest
