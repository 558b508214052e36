/*
 * Lists the emulator serials that adb does not show as taken, and answers the starter's other two
 * calls without starting anything: hostPlan yields none and start fails with BackendFailure
 * unavailable.
 */
#include "App/Model/SessionServices.h"

#include "App/Model/DeviceInventoryRead.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/Tools.h"

#include <fmt/format.h>

#include <set>
#include <sstream>

namespace obrisk {

boost::asio::awaitable<std::vector<std::string>> EmulatorStarter::freeSerials() {
    std::vector<std::string> arguments{"devices"};
    std::string listing = co_await tools_.run(tools_.adb(), std::move(arguments), std::chrono::seconds(10));
    std::set<std::string> present;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (auto entry = AdbDeviceLine::parse(line)) {
            present.insert(entry->serial);
        } else if (auto tab = line.find('\t'); tab != std::string::npos) {
            // A line that parse rejects still claims its serial when it has a tab, so the serial
            // is not offered as free.
            present.insert(line.substr(0, tab));
        }
    }
    std::vector<std::string> free;
    // Tries even ports only, as an emulator uses the odd port above for adb: 65 candidates,
    // ascending. With emulator-5554 listed, the first free one can be emulator-5556.
    for (int port = 5554; port <= 5682; port += 2) {
        std::string serial = fmt::format("emulator-{}", port);
        if (!present.contains(serial)) {
            free.push_back(serial);
        }
    }
    co_return free;
}

boost::asio::awaitable<std::optional<std::string>> EmulatorStarter::hostPlan(std::string) {
    co_return std::nullopt;
}

boost::asio::awaitable<void> EmulatorStarter::start(std::string avd, std::string,
                                                    std::optional<std::string>) {
    throw BackendFailure::unavailable(avd + " can't be started from this build yet.");
    co_return;
}

} // namespace obrisk
