#include "App/Services/EmulatorServices.h"

#include "App/Model/AgentModel.h"

#include <set>
#include <sstream>

namespace obrisk {

std::vector<std::string> AgentEmulatorStarter::serialsMissingFrom(std::string_view adbDevices) {
    // The first word of each line is a serial ("emulator-5554\tdevice"); the header has none of ours.
    std::set<std::string, std::less<>> listed;
    std::istringstream lines{std::string(adbDevices)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        if (words >> first) {
            listed.insert(first);
        }
    }
    std::vector<std::string> free;
    for (int port = firstConsolePort; port <= lastConsolePort; port += 2) {
        std::string serial = "emulator-" + std::to_string(port);
        if (!listed.contains(serial)) {
            free.push_back(std::move(serial));
        }
    }
    return free;
}

std::string FleetService::managedName(std::string_view source, ControlEmulatorProfile profile) {
    return std::string(source) + "_obrisk_" + std::string(rawValue(profile));
}

boost::asio::awaitable<std::vector<std::string>> BridgeEmulatorStarter::freeSerials() {
    std::vector<std::string> arguments{"devices"};
    std::string listed = co_await model_.runTool(model_.adbPath(), std::move(arguments),
                                                 std::chrono::seconds(30), std::stop_token());
    co_return serialsMissingFrom(listed);
}

boost::asio::awaitable<void> BridgeEmulatorStarter::boot(std::string, std::string,
                                                         std::optional<ControlEmulatorProfile>,
                                                         std::optional<std::string>, bool, std::stop_token) {
    std::rethrow_exception(model_.unavailable(std::string(unavailableText)));
    co_return;
}

void AbsentFleetService::refuse() const {
    std::rethrow_exception(model_.unavailable(std::string(unavailableText)));
}

boost::asio::awaitable<ControlEmulatorProfile> AbsentFleetService::emulatorProfile(std::string) {
    co_return ControlEmulatorProfile::standard;
}

boost::asio::awaitable<std::string> AbsentFleetService::managedAVD(std::string, ControlEmulatorProfile) {
    refuse();
    co_return std::string();
}

boost::asio::awaitable<std::vector<SimulatorRuntimeChoice>> AbsentFleetService::simulatorChoices() {
    refuse();
    co_return std::vector<SimulatorRuntimeChoice>{};
}

boost::asio::awaitable<std::string> AbsentFleetService::createSimulator(std::string, std::string,
                                                                        std::string) {
    refuse();
    co_return std::string();
}

boost::asio::awaitable<std::vector<AndroidImageChoice>> AbsentFleetService::androidImages() {
    refuse();
    co_return std::vector<AndroidImageChoice>{};
}

boost::asio::awaitable<std::vector<std::string>> AbsentFleetService::androidProfiles() {
    refuse();
    co_return std::vector<std::string>{};
}

boost::asio::awaitable<void> AbsentFleetService::createAVD(std::string, std::string, std::string,
                                                           ControlEmulatorProfile) {
    refuse();
    co_return;
}

std::string AbsentFleetService::selectedImage(const std::vector<AndroidImageChoice>&,
                                              ControlEmulatorProfile) {
    refuse();
}

} // namespace obrisk
