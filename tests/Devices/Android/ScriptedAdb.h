#pragma once

// A debug bridge for the Android tests that answers whole argument lists (joined by spaces): a
// command without an answer succeeds silently, one answered with nothing fails. Each command's answers
// are used in turn, the last one repeating. Every command it ran is recorded, from any thread.

#include "DeviceManagement/PhoneLinks.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk::testing {

struct ScriptedAdb {
    std::mutex mutex;
    std::map<std::string, std::vector<std::optional<std::string>>> answers;
    std::vector<std::string> ran;

    AdbCommands::Run run() {
        return [this](std::vector<std::string> arguments,
                      Clock::Duration) -> boost::asio::awaitable<std::string> {
            std::string command;
            for (const auto& word : arguments) {
                command += (command.empty() ? "" : " ") + word;
            }
            std::optional<std::string> answer = "";
            {
                std::lock_guard lock(mutex);
                ran.push_back(command);
                if (auto found = answers.find(command); found != answers.end()) {
                    answer = found->second.front();
                    if (found->second.size() > 1) {
                        found->second.erase(found->second.begin());
                    }
                }
            }
            if (!answer) {
                throw std::runtime_error("adb: error: " + command);
            }
            co_return *answer;
        };
    }
    bool ranCommand(const std::string& command) {
        std::lock_guard lock(mutex);
        return std::find(ran.begin(), ran.end(), command) != ran.end();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return ran.size();
    }
};

} // namespace obrisk::testing
