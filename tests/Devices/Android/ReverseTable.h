#pragma once

// A stand-in debug bridge for the reverse of a device's port 8989, shared by the reverse's own tests
// and the network capture's.

#include "Devices/Android/Network/ADBReverse.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk {

// The bridge of one device: its reverse of tcp:8989 (if any), commands it fails, whether it keeps
// changes, and whether the device is still plugged in. Records every command.
struct ReverseTable {
    std::optional<std::uint16_t> target;
    bool keepsChanges = true;
    bool plugged = true;
    std::vector<std::string> failing;
    std::vector<std::string> ran;
    // Answers to any other command, by its words joined with spaces (none: empty output).
    std::map<std::string, std::string> answers;

    ADBReverse::Runner runner() {
        return [this](std::vector<std::string> arguments) -> boost::asio::awaitable<std::string> {
            std::string command;
            for (const auto& word : arguments) {
                command += (command.empty() ? "" : " ") + word;
            }
            ran.push_back(command);
            if (command == "devices") {
                co_return plugged ? "List of devices attached\nR58N\tdevice\n" : "List of devices attached\n";
            }
            if (!plugged || std::find(failing.begin(), failing.end(), command) != failing.end()) {
                throw std::runtime_error("adb: error: device 'R58N' not found");
            }
            if (command == "-s R58N reverse --list") {
                co_return target ? "UsbFfs tcp:8989 tcp:" + std::to_string(*target) + "\n" : "";
            }
            if (command == "-s R58N reverse --remove tcp:8989") {
                if (keepsChanges) {
                    target.reset();
                }
            } else if (command.starts_with("-s R58N reverse tcp:8989 tcp:")) {
                if (keepsChanges) {
                    target = static_cast<std::uint16_t>(std::stoi(command.substr(29)));
                }
            }
            if (const auto answer = answers.find(command); answer != answers.end()) {
                co_return answer->second;
            }
            co_return "";
        };
    }
};

} // namespace obrisk
