#include "Devices/Android/Link/AgentCleanup.h"

#include "DeviceManagement/TextRules.h"
#include "Devices/Android/Link/AgentTraces.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Text.h"

#include <csignal>

namespace obrisk::AgentCleanup {

namespace {

std::vector<std::string_view> cleanupLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end != 0) {
            lines.push_back(text.substr(0, end));
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

} // namespace

boost::asio::awaitable<bool> isForwarded(std::uint16_t port, AdbCommands::Run adb) {
    std::string listing;
    try {
        std::vector<std::string> arguments{"forward", "--list"};
        listing = co_await adb(std::move(arguments), listLimit);
    } catch (...) {
        co_return true; // cannot tell: still there as far as we know
    }
    const std::string local = " tcp:" + std::to_string(port) + " ";
    for (std::string_view line : cleanupLines(listing)) {
        if (line.find(local) != std::string_view::npos) {
            co_return true;
        }
    }
    co_return false;
}

boost::asio::awaitable<Failure> removeTraces(std::string serial, std::optional<std::string> directory,
                                             std::vector<std::uint16_t> ports, AdbCommands::Run adb,
                                             const AdbRoutes& routes) {
    Failure failure;
    for (std::uint16_t port : ports) {
        std::set<std::string> tokens = routes.tokens(serial);
        tokens.insert(serial);
        bool removed = false;
        for (const std::string& token : tokens) {
            try {
                std::vector<std::string> arguments{"-s", token, "forward", "--remove",
                                                   "tcp:" + std::to_string(port)};
                co_await adb(std::move(arguments), shortLimit);
                removed = true;
            } catch (...) { }
        }
        if (!removed) {
            bool stillThere = co_await isForwarded(port, adb);
            if (stillThere && !failure) {
                failure = "An adb forward couldn't be removed.";
            }
        }
    }
    if (directory) {
        bool gone = true;
        try {
            co_await AgentTraces::remove(serial, *directory, adb);
        } catch (...) {
            gone = false;
        }
        if (!gone && !failure) {
            failure = "The agent's files couldn't be removed from the device.";
        }
    }
    co_return failure;
}

boost::asio::awaitable<bool> agentHasEnded(std::string sid, std::string serial, AdbCommands::Run adb,
                                           Clock& clock) {
    for (int check = 1; check <= processChecks; ++check) {
        std::string listed;
        try {
            std::vector<std::string> arguments{"-s", serial, "shell",
                                               "ps -A -o ARGS | grep '[-]-sid=" + sid + "'; echo done"};
            listed = co_await adb(std::move(arguments), shortLimit);
        } catch (...) {
            co_return false;
        }
        if (text::trim(listed) == "done") {
            co_return true;
        }
        if (check < processChecks) {
            co_await clock.sleep(processCheckPause);
        }
    }
    co_return false;
}

boost::asio::awaitable<Failure> stillInDoubt(Failure failure, std::string serial,
                                             const AgentShellOutcome* shell, bool selfEndSettles,
                                             AdbCommands::Run adb, Clock& clock, const AdbRoutes& routes,
                                             std::stop_token quitting) {
    if (!failure) {
        co_return std::nullopt;
    }
    if (shell) {
        if (shell->reportedFailure.peek() == true) {
            co_return failure;
        }
        if (selfEndSettles && shell->exitedByItself.peek() == true) {
            bool ended = co_await agentHasEnded(shell->sid, serial, adb, clock);
            if (ended) {
                co_return std::nullopt;
            }
        }
    }
    int absences = 0;
    for (int poll = 1; poll <= devicePolls && !quitting.stop_requested(); ++poll) {
        std::optional<std::string> listing;
        try {
            std::vector<std::string> arguments{"devices"};
            listing = co_await adb(std::move(arguments), listLimit);
        } catch (...) { }
        if (!listing) {
            absences = 0;
        } else if (routes.lists(serial, cleanupLines(*listing), '\t')) {
            absences = 0;
        } else if (++absences == absencesThatSettle) {
            co_return std::nullopt; // the phone has left the bridge
        }
        if (poll < devicePolls) {
            try {
                co_await clock.sleep(devicePollPause, quitting);
            } catch (const Cancelled&) {
                break;
            }
        }
    }
    co_return failure;
}

} // namespace obrisk::AgentCleanup

namespace obrisk {

boost::asio::awaitable<std::optional<std::string>> AgentShell::end(Clock::Duration patience,
                                                                   AdbCommands::Run adb, Clock& clock) const {
    std::optional<AgentExit> exited = co_await exit.value(patience, clock);
    if (exited) {
        std::optional<bool> restored;
        if (output) {
            restored = co_await output->ended.value(outputWait, clock);
        }
        const int status = exited->status;
        const std::string unconfirmed = "The Android agent couldn't confirm it restored the device (exit " +
                                        std::to_string(status) + ").";
        if (restored == true && !exited->wasSignalled) {
            reportedFailure.settle(status == 3);
            exitedByItself.settle(status == 255);
            if (status == 0 || status == 1) {
                co_return std::nullopt;
            }
            co_return unconfirmed;
        }
        reportedFailure.settle(status == 3 && !exited->wasSignalled);
        exitedByItself.settle(status == 255);
        co_return unconfirmed;
    }
    if (process) {
        process->signal(SIGTERM);
        std::optional<AgentExit> terminated = co_await exit.value(terminateWait, clock);
        if (!terminated) {
            process->signal(SIGKILL);
            co_await exit.value(killWait, clock);
        }
    }
    reportedFailure.settle(false);
    exitedByItself.settle(false);
    try {
        std::vector<std::string> arguments{"-s", serial, "shell", "pkill", "-f", "--", "--sid=" + sid};
        co_await adb(std::move(arguments), AgentCleanup::shortLimit);
    } catch (...) { }
    co_return "The Android agent had to be stopped, so its changes to the device may remain.";
}

} // namespace obrisk
