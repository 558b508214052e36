#include "Devices/Android/Link/AgentTraces.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/TextRules.h"
#include "Devices/Common/Tools.h"

#include <cctype>

namespace obrisk::AgentTraces {

namespace {

constexpr std::string_view tracesSessionPrefix = "/data/local/tmp/obrisk-";
constexpr std::string_view tracesTransferPrefix = "/data/local/tmp/obrisk-xfer-";

// Whether a tool's failure is the status 1 of "nothing matched".
bool tracesNothingMatched(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Tools::Failure& tool) {
        return !tool.wasSignalled() && tool.status() == 1;
    } catch (...) {
        return false;
    }
}

} // namespace

const std::string_view sweepScript =
    "for directory in /data/local/tmp/obrisk-*; do if [ -d \"$directory\" ]; then "
    "printf '%s\\n' \"$directory\"; fi; done";

bool isIdentifier(std::string_view text) {
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

std::vector<std::string> directories(std::string_view listing) {
    std::string text = decodeUtf8Lossy(listing);
    std::vector<std::string> found;
    for (std::string_view line : nonEmptyLines(text)) {
        if ((line.starts_with(tracesSessionPrefix) &&
             isIdentifier(line.substr(tracesSessionPrefix.size()))) ||
            (line.starts_with(tracesTransferPrefix) &&
             isIdentifier(line.substr(tracesTransferPrefix.size())))) {
            found.emplace_back(line);
        }
    }
    return found;
}

boost::asio::awaitable<void> remove(std::string serial, std::string directory, AdbCommands::Run adb) {
    if (directories(directory) != std::vector<std::string>{directory}) {
        throw BackendFailure::cleanupUnconfirmed(
            "The Android cleanup path is not a Obrisk session directory.");
    }
    std::vector<std::string> arguments{"-s", serial, "shell", "rm", "-rf", directory};
    co_await adb(std::move(arguments), commandLimit);
}

boost::asio::awaitable<void> stopOrphan(std::string sid, Command command, Clock& clock,
                                        std::stop_token stop) {
    // The bracket keeps the pattern from matching the command line of the shell that runs it.
    const std::string pattern = "'[-]-sid=" + sid + "'";
    std::exception_ptr failure;
    try {
        std::vector<std::string> kill{"shell", "pkill", "-f", "--", pattern};
        co_await command(std::move(kill));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !tracesNothingMatched(failure)) {
        std::rethrow_exception(failure);
    }
    for (int check = 1; check <= stopChecks; ++check) {
        failure = nullptr;
        try {
            std::vector<std::string> find{"shell", "pgrep", "-f", "--", pattern};
            co_await command(std::move(find));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (tracesNothingMatched(failure)) {
                co_return;
            }
            std::rethrow_exception(failure);
        }
        if (check < stopChecks) {
            co_await clock.sleep(stopCheckPause, stop);
        }
    }
    throw BackendFailure::cleanupUnconfirmed(std::string(survivorText));
}

boost::asio::awaitable<void> sweep(std::string serial, AdbCommands::Run adb, Clock& clock,
                                   std::stop_token stop) {
    Command command = [serial,
                       adb](std::vector<std::string> arguments) -> boost::asio::awaitable<std::string> {
        arguments.insert(arguments.begin(), {"-s", serial});
        co_return co_await adb(std::move(arguments), commandLimit);
    };
    std::vector<std::string> list{"shell", std::string(sweepScript)};
    std::string listing = co_await command(std::move(list));
    for (const std::string& folder : directories(listing)) {
        std::string_view rest = std::string_view(folder).substr(tracesSessionPrefix.size());
        if (isIdentifier(rest)) {
            co_await stopOrphan(std::string(rest), command, clock, stop);
        }
        std::vector<std::string> removal{"-s", serial, "shell", "rm", "-rf", folder};
        co_await adb(std::move(removal), commandLimit);
    }
}

} // namespace obrisk::AgentTraces
