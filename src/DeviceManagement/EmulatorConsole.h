#pragma once

// How the emulator console's replies and the guest's boot probe are read. Every console reply
// ("adb emu avd name", a snapshot command) and the guest readings judged line by line are cut by
// consoleLines, so each caller compares the same lines. Light header.
//
//   auto lines = consoleLines("Pixel_8\r\nOK\r\n");           // {"Pixel_8", "OK"}
//   bool same = namesAVD(lines, "Pixel_8");                     // the last two lines are name, OK
//   BootReadiness state = bootReadiness(probeOutput);           // booting, servicesPending, ready

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// The pieces between line breaks (LF, CR, CR LF, NEL, LS, PS), each trimmed of white space and
// line breaks at both ends; empty pieces are dropped, the order kept.
std::vector<std::string> consoleLines(std::string_view text);

// True when the reply's last two console lines are exactly `avd` and "OK" (extra lines before them
// are the console's chatter).
bool namesAVD(std::string_view reply, std::string_view avd);

// What one readiness probe of an emulator's guest found.
enum class BootReadiness : std::uint8_t {
    booting,
    // Boot complete, but the package or activity service is not found.
    servicesPending,
    ready,
};

// The one guest command line of the probe: the boot flag and the two framework services, one line
// each. The emulator start and every guest reading probe with it.
inline constexpr std::string_view bootReadinessScript =
    "printf 'boot_completed=%s\\n' \"$(getprop sys.boot_completed)\" && service check package && "
    "service check activity";

// The probe's output judged line by line (empty lines dropped, each line trimmed of blanks, a line of
// blanks kept as an empty one): booting unless the first line is "boot_completed=1"; ready when
// the lines after it are exactly "Service package: found" and "Service activity: found";
// servicesPending otherwise.
BootReadiness bootReadiness(std::string_view output);

// The one host process of the emulator behind "emulator-<port>" in a process listing of "pid command"
// lines: an emulator launcher (last path component "emulator") or engine ("qemu-system-" in its path)
// whose first "-port" is followed by exactly that port, among those `onThisNetwork` takes. A process
// listing holds every process of the machine, and an emulator in another network namespace can use
// the same port number there without being the one this port reaches: sharesThisNetwork tells them
// apart. None for another serial, no match or several.
std::optional<std::int32_t> emulatorProcessID(std::string_view serial, std::string_view listing,
                                              const std::function<bool(std::int32_t pid)>& onThisNetwork);

} // namespace obrisk
