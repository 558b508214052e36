// The guest programs of the agent's dex (account sync, cache refresh): some guest changes cannot be
// made by a shell command and need a small program run by app_process inside the guest. The run
// owns a fresh session folder from its creation to its clean-up, and removes it only from the same
// emulator (same AVD on the console, same boot), never from a guest that took the serial since.

#include "Devices/Android/Guest/EmulatorGuestTrim.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/EmulatorConsole.h"
#include "Devices/Android/Link/AgentSession.h"
#include "Devices/Android/Link/AgentTraces.h"
#include "Runtime/Text.h"
#include "Runtime/UUID.h"

#include <random>

namespace obrisk {

namespace guestHelperDetail {

using namespace std::chrono_literals;

struct HelperWords {
    std::string_view programClass;
    std::string_view name; // "account sync"
    std::string_view doing; // "updating account sync"
    std::string_view notOwner;
    std::string_view unconfirmed;
};

HelperWords wordsOf(EmulatorGuestTrim::GuestHelper helper) {
    if (helper == EmulatorGuestTrim::GuestHelper::sync) {
        return {"local.obrisk.agent.GuestSync", "account sync", "updating account sync",
                "Account sync changes require the emulator\u2019s owner user.",
                "The account sync helper did not confirm its write."};
    }
    return {"local.obrisk.agent.GuestCache", "cache refresh", "refreshing the cached-process setting",
            "Cache refresh requires the emulator\u2019s owner user.",
            "The cache refresh helper did not confirm completion."};
}

} // namespace guestHelperDetail

boost::asio::awaitable<bool>
EmulatorGuestTrim::sameGuest(const GuestTools& tools, const std::string& avd, const std::string& serial,
                             const std::optional<std::string>& expectedBoot) const {
    using namespace std::chrono_literals;
    std::vector<std::string> lines = consoleLines(co_await tools.adb(serial, {"emu", "avd", "name"}, 3s));
    if (lines.size() > 2) {
        lines.erase(lines.begin(), lines.end() - 2);
    }
    if (lines != std::vector<std::string>{avd, "OK"}) {
        co_return false;
    }
    if (!expectedBoot) {
        co_return true;
    }
    std::string reply = co_await tools.adb(serial, {"shell", "cat", "/proc/sys/kernel/random/boot_id"}, 3s);
    std::optional<UUID> boot = UUID::parse(text::trim(reply));
    if (!boot) {
        throw BackendFailure::unavailable(std::string(unverifiedBoot));
    }
    co_return boot->lowerText() == *expectedBoot;
}

boost::asio::awaitable<void>
EmulatorGuestTrim::runGuestHelper(std::string avd, std::string serial, GuestHelper helper,
                                  std::vector<std::string> arguments, std::string expected,
                                  std::optional<std::string> expectedBoot) const {
    namespace D = guestHelperDetail;
    using namespace std::chrono_literals;
    const D::HelperWords words = D::wordsOf(helper);
    const std::filesystem::path localDEX = guestDEX(helper);
    const std::string folder = "/data/local/tmp/obrisk-" + AgentSession::sessionId(std::random_device{}());
    const std::string remoteDEX = folder + "/obrisk-agent.dex";
    // Neither the caller's cancellation nor its stop reaches the run: its clean-up must happen.
    const GuestTools tools = setup_.tools.unstoppable();
    const std::string changed = "The emulator changed before " + std::string(words.doing) + ".";

    if (!co_await sameGuest(tools, avd, serial, expectedBoot)) {
        throw BackendFailure::unavailable(changed);
    }
    co_await tools.adb(serial, {"shell", "mkdir", "-m", "700", folder}, 5s);

    std::exception_ptr failure;
    try {
        co_await tools.adb(serial, {"push", localDEX.string(), remoteDEX}, 8s);
        if (text::trim(co_await tools.adb(serial, {"shell", "am", "get-current-user"}, 3s)) != "0") {
            throw BackendFailure::unavailable(std::string(words.notOwner));
        }
        if (!co_await sameGuest(tools, avd, serial, expectedBoot)) {
            throw BackendFailure::unavailable(changed);
        }
        std::vector<std::string> run{"shell",
                                     "timeout",
                                     "-k",
                                     "2",
                                     "5",
                                     "env",
                                     "CLASSPATH=" + remoteDEX,
                                     "app_process",
                                     "/",
                                     std::string(words.programClass)};
        run.insert(run.end(), arguments.begin(), arguments.end());
        if (text::trim(co_await tools.adb(serial, std::move(run), 10s)) != expected) {
            throw BackendFailure::unavailable(std::string(words.unconfirmed));
        }
    } catch (...) {
        failure = std::current_exception();
    }

    std::string cleanupProblem;
    try {
        if (co_await sameGuest(tools, avd, serial, expectedBoot)) {
            // The traces' removal names the serial itself; the tools put it first anyway.
            co_await AgentTraces::remove(
                serial, folder, [tools, serial](std::vector<std::string> words, Clock::Duration timeout) {
                    if (words.size() >= 2 && words[0] == "-s" && words[1] == serial) {
                        words.erase(words.begin(), words.begin() + 2);
                    }
                    return tools.adb(serial, std::move(words),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
                });
        } else {
            cleanupProblem = "The emulator changed.";
        }
    } catch (const std::exception& error) {
        cleanupProblem = error.what();
    } catch (...) {
        cleanupProblem = "The clean-up failed.";
    }
    if (!cleanupProblem.empty()) {
        throw BackendFailure::cleanupUnconfirmed("Could not confirm " + std::string(words.name) +
                                                 " helper cleanup. " + cleanupProblem);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace obrisk
