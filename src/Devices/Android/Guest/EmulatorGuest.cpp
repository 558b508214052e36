#include "Devices/Android/Guest/EmulatorGuest.h"

#include "DeviceManagement/BackendFailure.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Text.h"

#include <algorithm>

namespace obrisk::EmulatorGuest {

namespace {

using namespace std::chrono_literals;

// The length of a line break at `at` (CR LF counts as one), or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    switch (byte(at)) {
    case '\n':
    case '\v':
    case '\f':
        return 1;
    case '\r':
        return byte(at + 1) == '\n' ? 2 : 1;
    case 0xC2:
        return byte(at + 1) == 0x85 ? 2 : 0;
    case 0xE2:
        return byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9) ? 3 : 0;
    default:
        return 0;
    }
}

boost::asio::awaitable<UUID> checkedBoot(const GuestTools& tools, const std::string& serial,
                                         const std::string& avd) {
    if (!namesAVD(co_await tools.adb(serial, {"emu", "avd", "name"}, 3s), avd)) {
        throw BackendFailure::unavailable(std::string(unverified));
    }
    std::string id = co_await tools.adb(serial, {"shell", "cat", "/proc/sys/kernel/random/boot_id"}, 3s);
    std::optional<UUID> boot = UUID::parse(text::trimUnicode(id, text::UnicodeSpace::whiteSpace));
    if (!boot) {
        throw BackendFailure::unavailable(std::string(unverified));
    }
    co_return *boot;
}

} // namespace

bool isEmulatorSerial(std::string_view serial) {
    constexpr std::string_view prefix = "emulator-";
    return serial.size() > prefix.size() && serial.starts_with(prefix) &&
           std::all_of(serial.begin() + prefix.size(), serial.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> lineBreakPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size();) {
        std::size_t width = i < text.size() ? lineBreakAt(text, i) : 1;
        if (width == 0) {
            ++i;
            continue;
        }
        if (i > start) {
            pieces.emplace_back(text.substr(start, i - start));
        }
        i += width;
        start = i;
    }
    return pieces;
}

boost::asio::awaitable<Reading> read(const GuestTools& tools, DeviceTarget target,
                                     std::vector<std::string> command, std::chrono::milliseconds timeout) {
    if (target.kind != DeviceKind::emulator || !target.id.starts_with("avd:") ||
        !isEmulatorSerial(target.deviceID)) {
        throw BackendFailure::unavailable(std::string(notEmulator));
    }
    const std::string avd = target.id.substr(4);
    const std::string& serial = target.deviceID;
    UUID first = co_await checkedBoot(tools, serial, avd);
    const std::string qemu = co_await tools.adb(serial, {"shell", "getprop", "ro.kernel.qemu"}, 3s);
    if (text::trimUnicode(qemu, text::UnicodeSpace::whiteSpace) != "1") {
        throw BackendFailure::unavailable(std::string(notGuest));
    }
    std::vector<std::string> words{"shell"};
    words.insert(words.end(), std::make_move_iterator(command.begin()),
                 std::make_move_iterator(command.end()));
    std::string output = co_await tools.adb(serial, std::move(words), timeout);
    if (co_await checkedBoot(tools, serial, avd) != first) {
        throw BackendFailure::unavailable(std::string(restarted));
    }
    co_return Reading{first, std::move(output)};
}

boost::asio::awaitable<Health> health(const GuestTools& tools, DeviceTarget target) {
    Reading reading = co_await read(tools, std::move(target), {std::string(bootReadinessScript)}, 5s);
    std::string request =
        JSONValue::object({{"observation", JSONValue(std::move(reading.output))}}).encoded();
    std::string report = co_await tools.perfprobe({"android-guest-health", std::move(request)}, 5s);
    co_return Health{reading.bootID, std::move(report)};
}

boost::asio::awaitable<BootReadiness> bootReadiness(const GuestTools& tools, std::string serial,
                                                    std::chrono::milliseconds timeout) {
    if (!isEmulatorSerial(serial)) {
        throw BackendFailure::unavailable(std::string(notSerial));
    }
    co_return obrisk::bootReadiness(
        co_await tools.adb(serial, {"shell", std::string(bootReadinessScript)}, timeout));
}

} // namespace obrisk::EmulatorGuest
