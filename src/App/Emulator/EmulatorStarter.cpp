#include "App/Emulator/EmulatorStarter.h"

#include "App/Emulator/EmulatorStartHooks.h"
#include "App/Shared/DeviceOwnership.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/EmulatorConsole.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"
#include "Devices/Common/Tools.h"
#include "Runtime/Cancellation.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <csignal>

namespace obrisk {

namespace {

constexpr std::string_view exitedText = "The emulator exited while starting.";
constexpr std::string_view exitedResumingText = "The emulator exited before restoring the snapshot.";
constexpr std::string_view servicesText =
    "Android reported boot complete, but its package or activity service "
    "was unavailable. The emulator could not start.";
constexpr std::string_view timeoutText = "The emulator did not finish booting in 3 minutes.";
constexpr std::string_view mismatchText = "The emulator no longer matches the requested AVD.";
constexpr std::string_view notResumedText = "The emulator did not resume the verified saved state.";
constexpr std::string_view unstoppedText = "The emulator that was starting didn't stop.";

} // namespace

EmulatorStarter::EmulatorStarter(const Tools& tools, DeviceOwnership& ownership,
                                 LaunchConfigurationReader launchConfiguration)
    : tools_(tools), ownership_(ownership), launchConfiguration_(std::move(launchConfiguration)),
      guestTrim_(std::make_shared<GuestTrimAfterBoot>(EmulatorGuestTrim::shared())),
      snapshots_(std::make_shared<SnapshotStarts>(fleetSnapshots(tools.paths()))) {
    if (!launchConfiguration_) {
        ToolPaths paths = tools.paths();
        launchConfiguration_ =
            [paths](std::string avd) -> boost::asio::awaitable<EmulatorLaunchConfiguration> {
            FleetService::Setup setup = FleetService::processSetup();
            setup.tools = paths;
            FleetService fleet(std::move(setup));
            co_return co_await fleet.emulatorLaunchConfiguration(std::move(avd));
        };
    }
}

EmulatorStarter::~EmulatorStarter() = default;

void EmulatorStarter::setGuestTrim(std::shared_ptr<GuestTrimReapplying> guestTrim) {
    guestTrim_ = std::move(guestTrim);
}

void EmulatorStarter::setSnapshots(std::shared_ptr<SnapshotBooting> snapshots) {
    snapshots_ = std::move(snapshots);
}

std::vector<std::string> EmulatorStarter::serialsMissingFrom(std::string_view adbDevices) {
    std::vector<std::string> free;
    for (int port = firstConsolePort; port <= lastConsolePort; port += 2) {
        std::string serial = fmt::format("emulator-{}", port);
        if (adbDevices.find(serial) == std::string_view::npos) {
            free.push_back(std::move(serial));
        }
    }
    return free;
}

boost::asio::awaitable<std::vector<std::string>> EmulatorStarter::freeSerials() {
    std::string listed = co_await tools_.run(tools_.adb(), {"devices"}, listTimeout);
    co_return serialsMissingFrom(listed);
}

bool EmulatorStarter::lists(std::string_view adbDevices, std::string_view serial) {
    std::size_t from = 0;
    while (from < adbDevices.size()) {
        std::size_t end = adbDevices.find('\n', from);
        std::string_view line = adbDevices.substr(from, end == std::string_view::npos ? end : end - from);
        if (line.starts_with(serial) && line.size() > serial.size() &&
            (line[serial.size()] == '\t' || line[serial.size()] == ' ')) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        from = end + 1;
    }
    return false;
}

boost::asio::awaitable<void>
EmulatorStarter::untilUnlisted(std::function<boost::asio::awaitable<std::string>()> listing,
                               std::string serial, Clock& clock, std::stop_token stop) {
    const Clock::TimePoint deadline = clock.now() + goneLimit;
    while (!stop.stop_requested() && clock.now() < deadline) {
        try {
            if (!lists(co_await listing(), serial)) {
                co_return;
            }
            co_await clock.sleep(gonePoll, stop);
        } catch (...) {
            co_return; // the bridge cannot tell, or the wait was called off
        }
    }
}

boost::asio::awaitable<void> EmulatorStarter::untilGone(std::string serial, std::stop_token stop) const {
    const Tools* tools = &tools_;
    std::function<boost::asio::awaitable<std::string>()> listing = [tools, stop] {
        return tools->run(tools->adb(), {"devices"}, listTimeout, std::nullopt, stop);
    };
    co_await untilUnlisted(std::move(listing), std::move(serial), tools_.clock(), stop);
}

std::optional<int> EmulatorStarter::consolePort(std::string_view serial) {
    constexpr std::size_t prefix = std::string_view("emulator-").size();
    if (serial.size() <= prefix) {
        return std::nullopt;
    }
    std::string_view rest = serial.substr(prefix);
    int port = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (error != std::errc() || end != rest.data() + rest.size() || rest.front() == '-' ||
        rest.front() == '+') {
        return std::nullopt;
    }
    return port;
}

std::vector<std::string>
EmulatorStarter::arguments(std::string_view avd, int port,
                           const std::optional<std::vector<std::string>>& plannedFlags,
                           const std::optional<std::vector<std::string>>& resumeFlags) {
    std::vector<std::string> flags =
        plannedFlags ? *plannedFlags
                     : std::vector<std::string>{"-no-boot-anim", "-no-audio", "-no-snapshot-save"};
    if (resumeFlags) {
        std::erase_if(flags, [](const std::string& flag) {
            return flag == "-no-snapshot" || flag == "-no-snapshot-load" || flag == "-no-snapshot-save";
        });
        flags.insert(flags.end(), resumeFlags->begin(), resumeFlags->end());
    }
    std::vector<std::string> result{"-avd", std::string(avd), "-port", std::to_string(port), "-no-window"};
    result.insert(result.end(), flags.begin(), flags.end());
    result.insert(result.end(), {"-grpc", std::to_string(port + 3000), "-grpc-use-token"});
    return result;
}

boost::asio::awaitable<void> EmulatorStarter::boot(std::string avd, std::string serial,
                                                   std::optional<EmulatorProfile> profile,
                                                   std::optional<std::string> snapshot, bool managedOnly,
                                                   std::stop_token stop) {
    DeviceReservation claim = co_await ownership_.claimAsync(
        DeviceOwnership::resource(ControlPlatform::android, avd), std::string(ownerLabel));
    std::exception_ptr failure;
    try {
        co_await launch(avd, serial, profile, std::move(snapshot), managedOnly, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The emulator is up and proven whatever the store says now: the boot succeeds, and a claim
        // that would not go is logged and kept for Disconnect All to let go of.
        std::exception_ptr releaseFailure;
        try {
            co_await ownership_.releaseAsync(claim);
        } catch (...) {
            releaseFailure = std::current_exception();
        }
        if (releaseFailure) {
            noticeLingeringClaim(claim, releaseFailure);
        }
        co_return;
    }
    if (!BackendFailure::isCleanupUnconfirmed(failure)) {
        try {
            co_await ownership_.releaseAsync(claim);
        } catch (...) { }
    }
    std::rethrow_exception(failure);
}

void EmulatorStarter::noticeLingeringClaim(const DeviceReservation& claim,
                                           const std::exception_ptr& failure) {
    std::string reason = "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) { }
    Logger("emulator").error("The emulator booted, but its AVD claim could not be let go: {}", reason);
    ownership_.keptClaims().keep(claim, std::string(ownerLabel),
                                 []() -> boost::asio::awaitable<bool> { co_return true; });
}

boost::asio::awaitable<void> EmulatorStarter::launch(std::string avd, std::string serial,
                                                     std::optional<EmulatorProfile> profile,
                                                     std::optional<std::string> snapshot, bool managedOnly,
                                                     std::stop_token stop) {
    {
        EmulatorLaunchConfiguration configuration = co_await launchConfiguration_(avd);
        bool tuned = configuration.profile != EmulatorProfile::standard && configuration.plan.has_value();
        if (managedOnly && !tuned) {
            throw BackendFailure::unavailable("Launch requires a saved Obrisk-managed Lean or Headless AVD.");
        }
        if (profile && *profile != configuration.profile) {
            throw BackendFailure::unavailable(
                fmt::format("This AVD uses the {} profile. Create a separate {} AVD.",
                            rawValue(configuration.profile), rawValue(*profile)));
        }
        std::optional<EmulatorBootPlan> resume;
        if (snapshot) {
            resume = co_await snapshots_->prepareBoot(avd, serial, *snapshot);
        }
        std::optional<std::vector<std::string>> planned;
        if (configuration.plan) {
            planned = configuration.plan->launchArguments;
        }
        co_await start(avd, serial, std::move(planned), std::move(resume), stop);
    }
}

boost::asio::awaitable<void> EmulatorStarter::start(std::string avd, std::string serial,
                                                    std::optional<std::vector<std::string>> plannedFlags,
                                                    std::optional<EmulatorBootPlan> resume,
                                                    std::stop_token stop) {
    std::optional<int> port = consolePort(serial);
    if (!port) {
        throw BackendFailure::unavailable("Bad emulator serial.");
    }
    std::optional<std::vector<std::string>> resumeFlags;
    if (resume) {
        resumeFlags = resume->arguments;
    }
    // The emulator outlives this object: a child that does not lead its own group is left running.
    ChildProcess emulator({.executable = tools_.emulator().string(),
                           .arguments = arguments(avd, *port, plannedFlags, resumeFlags),
                           .output = ChildProcess::Output::none},
                          tools_.clock());
    std::exception_ptr failure;
    try {
        co_await waitUntilReady(emulator, avd, serial, resume.has_value(), stop);
        if (!resume && plannedFlags) {
            // Only a tuned AVD (one with a saved host plan) has guest settings to bring back.
            co_await guestTrim_->reapply(avd, serial, stop);
        } else if (resume && !co_await snapshots_->resumed(avd, serial, emulator.pid(), *resume)) {
            throw BackendFailure::unavailable(std::string(notResumedText));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // The clean-up is not cancelled with the boot: a cancelled boot still stops its emulator.
    // A resumed emulator is stopped through its process, never through its console.
    std::optional<std::string> consoleSerial;
    if (!resume) {
        consoleSerial = serial;
    }
    if (!co_await this->stop(emulator, avd, consoleSerial)) {
        throw BackendFailure::cleanupUnconfirmed(std::string(unstoppedText));
    }
    std::rethrow_exception(failure);
}

boost::asio::awaitable<void> EmulatorStarter::waitUntilReady(ChildProcess& emulator, const std::string& avd,
                                                             const std::string& serial, bool resuming,
                                                             std::stop_token stop) {
    Clock& clock = tools_.clock();
    const Clock::TimePoint deadline = clock.now() + bootLimit;
    std::optional<Clock::TimePoint> graceEnds;
    for (;;) {
        if (clock.now() >= deadline) {
            throw BackendFailure::unavailable(std::string(graceEnds ? servicesText : timeoutText));
        }
        throwIfCancelled(stop);
        if (!emulator.isRunning()) {
            throw BackendFailure::unavailable(std::string(resuming ? exitedResumingText : exitedText));
        }
        Clock::Duration left = deadline - clock.now();
        BootReadiness readiness = BootReadiness::booting;
        try {
            std::string output =
                co_await tools_.run(tools_.adb(), {"-s", serial, "shell", std::string(bootReadinessScript)},
                                    std::min<Clock::Duration>(left, probeLimit), std::nullopt, stop);
            readiness = bootReadiness(output);
        } catch (...) {
            readiness = BootReadiness::booting;
        }
        if (readiness == BootReadiness::ready) {
            break;
        }
        if (readiness == BootReadiness::booting) {
            graceEnds.reset();
        } else {
            if (!graceEnds) {
                graceEnds = clock.now() + servicesGrace;
            }
            if (clock.now() >= *graceEnds) {
                throw BackendFailure::unavailable(std::string(servicesText));
            }
        }
        left = deadline - clock.now();
        if (left <= Clock::Duration::zero()) {
            continue;
        }
        co_await clock.sleep(std::min<Clock::Duration>(left, pauseLimit), stop);
    }
    bool same = co_await consoleNames(avd, serial, identityTimeout) && emulator.isRunning();
    if (!same) {
        throw BackendFailure::unavailable(std::string(mismatchText));
    }
}

boost::asio::awaitable<bool> EmulatorStarter::consoleNames(const std::string& avd, const std::string& serial,
                                                           Clock::Duration timeout) const {
    std::string reply = co_await tools_.run(tools_.adb(), {"-s", serial, "emu", "avd", "name"}, timeout);
    co_return namesAVD(reply, avd);
}

boost::asio::awaitable<bool> EmulatorStarter::waitWhileRunning(ChildProcess& emulator, int polls) const {
    for (int i = 0; i < polls && emulator.isRunning(); ++i) {
        try {
            co_await tools_.clock().sleep(stopPoll);
        } catch (...) { }
    }
    co_return !emulator.isRunning();
}

boost::asio::awaitable<bool> EmulatorStarter::stop(ChildProcess& emulator, std::string avd,
                                                   std::optional<std::string> serial) const {
    bool consoleKilled = false;
    if (serial && emulator.isRunning()) {
        bool same = false;
        try {
            same = co_await consoleNames(avd, *serial, stopIdentityTimeout);
        } catch (...) { }
        if (same && emulator.isRunning()) {
            try {
                co_await tools_.run(tools_.adb(), {"-s", *serial, "emu", "kill"}, stopKillTimeout);
            } catch (...) { }
            consoleKilled = true;
        }
    }
    if (consoleKilled) {
        co_await waitWhileRunning(emulator, pollsAfterConsoleKill);
    }
    if (emulator.isRunning()) {
        emulator.signal(SIGTERM);
        co_await waitWhileRunning(emulator, pollsAfterTerminate);
    }
    if (emulator.isRunning()) {
        emulator.signal(SIGKILL);
        co_await waitWhileRunning(emulator, pollsAfterKill);
    }
    co_return !emulator.isRunning();
}

} // namespace obrisk
