#include "Devices/Android/Controller/AndroidConditions.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidAppCalls.h"
#include "Devices/Android/Controller/AndroidLogs.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Stream/ControllerWork.h"
#include "EmulatorGRPC/AndroidListing.h"
#include "EmulatorGRPC/TextScan.h"

#include <cmath>

namespace obrisk {

AndroidConditions::AndroidConditions(const AndroidShell& shell, AndroidHelper& helper, bool isEmulator,
                                     boost::asio::any_io_executor executor, Clock& clock)
    : environment(shell, helper), network(shell, isEmulator), statusBar(shell),
      route(std::move(executor), clock), notifications(shell, helper), preferences(shell) { }

boost::asio::awaitable<std::optional<std::string>> AndroidConditions::restore() {
    co_await route.stop();
    std::optional<std::string> notificationFailure = co_await notifications.restore();
    std::optional<std::string> preferenceFailure = co_await preferences.restore();
    std::optional<std::string> statusBarFailure = co_await statusBar.restore();
    std::optional<std::string> networkFailure = co_await network.restore();
    std::optional<std::string> environmentFailure = co_await environment.restore();
    for (auto* failure : {&notificationFailure, &preferenceFailure, &statusBarFailure, &networkFailure,
                          &environmentFailure}) {
        if (*failure) {
            co_return *failure;
        }
    }
    co_return std::nullopt;
}

boost::asio::awaitable<void> AndroidConditionCalls::setEnvironment(ControlEnvironment environment) {
    co_await work.track(
        [&]() -> boost::asio::awaitable<void> { co_await conditions.environment.set(environment); });
}

boost::asio::awaitable<void> AndroidConditionCalls::resetEnvironment() {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        if (auto failure = co_await conditions.environment.restore()) {
            throw ControlError::failed(*failure);
        }
    });
}

boost::asio::awaitable<void> AndroidConditionCalls::setNetwork(ControlNetworkCondition condition) {
    co_await work.track(
        [&]() -> boost::asio::awaitable<void> { co_await conditions.network.set(condition); });
}

boost::asio::awaitable<void> AndroidConditionCalls::playRoute(std::vector<ControlRoutePoint> points) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        conditions.route.play(std::move(points), laneLocation);
        co_return;
    });
}

boost::asio::awaitable<void> AndroidConditionCalls::stopRoute() {
    co_await work.track([&]() -> boost::asio::awaitable<void> { co_await conditions.route.stop(); });
}

boost::asio::awaitable<void> AndroidConditionCalls::sendNotification(ControlNotification notification) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        AndroidShell::checkPackage(notification.app);
        co_await conditions.notifications.send(notification);
    });
}

boost::asio::awaitable<void> AndroidConditionCalls::resetPermissions(std::string app) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        AndroidShell::checkPackage(app);
        co_await shell.run("pm reset-permissions -p " + app, shellLimit);
    });
}

boost::asio::awaitable<void> AndroidConditionCalls::setStatusBar(std::optional<ControlStatusBar> statusBar) {
    co_await work.track(
        [&]() -> boost::asio::awaitable<void> { co_await conditions.statusBar.set(statusBar); });
}

boost::asio::awaitable<std::vector<ControlFileEntry>>
AndroidConditionCalls::listFiles(std::optional<std::string> app, std::string path) {
    co_return co_await work.track([&]() -> boost::asio::awaitable<std::vector<ControlFileEntry>> {
        std::string script = "cd " + AndroidShell::quote(path.empty() ? "." : path) +
                             " || exit 9; stat -c '%F|%s|%n' .* * 2>/dev/null; exit 0";
        std::string command;
        if (app) {
            AndroidShell::checkPackage(*app);
            bool enterable = co_await canEnter(*app);
            if (enterable) {
                command = "run-as " + *app + " sh -c " + AndroidShell::quote(script);
            } else {
                command = "cd /sdcard/Android/data/" + *app + "/files 2>/dev/null || exit 9; " + script;
            }
        } else {
            if (!path.starts_with('/')) {
                throw ControlError::failed("A device path has to be absolute.");
            }
            command = script;
        }
        std::string output = co_await shell.run(command, shellLimit);
        std::vector<ControlFileEntry> files;
        for (AndroidListing::Entry& entry : AndroidListing::entries(output, path)) {
            std::optional<std::uint64_t> size;
            if (entry.size && *entry.size >= 0) {
                size = static_cast<std::uint64_t>(*entry.size);
            }
            files.push_back({std::move(entry.path), entry.isDirectory, size});
        }
        co_return files;
    });
}

boost::asio::awaitable<bool> AndroidConditionCalls::canEnter(const std::string& app) {
    // A named value, not a temporary inside the await: GCC 12 mishandles the latter on a throw.
    AndroidAppCalls apps{work, shell, helper};
    co_return co_await apps.canEnter(app);
}

boost::asio::awaitable<void> AndroidConditionCalls::requirePrivate(const std::string& app) {
    AndroidShell::checkPackage(app);
    bool enterable = co_await canEnter(app);
    if (!enterable) {
        throw ControlError::unsupported("Android keeps " + app +
                                        "'s preferences private unless it's a debuggable build.");
    }
}

boost::asio::awaitable<std::vector<ControlPreference>> AndroidConditionCalls::preferences(std::string app) {
    co_return co_await work.track([&]() -> boost::asio::awaitable<std::vector<ControlPreference>> {
        co_await requirePrivate(app);
        co_return co_await conditions.preferences.read(app);
    });
}

boost::asio::awaitable<void> AndroidConditionCalls::setPreference(ControlPreference preference,
                                                                  std::string app) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        co_await requirePrivate(app);
        co_await conditions.preferences.set(preference, app);
    });
}

boost::asio::awaitable<std::vector<std::string>> AndroidConditionCalls::shortcuts(std::string app) {
    co_return co_await work.track([&]() -> boost::asio::awaitable<std::vector<std::string>> {
        AndroidShell::checkPackage(app);
        std::string output = co_await shell.run("cmd shortcut get-shortcuts --flags 11 " + app, shellLimit);
        std::vector<std::string> ids;
        for (AndroidListing::Shortcut& shortcut : AndroidListing::shortcuts(output)) {
            ids.push_back(std::move(shortcut.id));
        }
        co_return ids;
    });
}

boost::asio::awaitable<void> AndroidConditionCalls::runShortcut(std::string id, std::string app) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        AndroidShell::checkPackage(app);
        std::string output = co_await shell.run("cmd shortcut get-shortcuts --flags 11 " + app, shellLimit);
        std::optional<AndroidListing::Shortcut> found;
        for (AndroidListing::Shortcut& shortcut : AndroidListing::shortcuts(output)) {
            if (shortcut.id == id) {
                found = std::move(shortcut);
                break;
            }
        }
        if (!found) {
            throw ControlError::notFound(app + " has no shortcut " + id + ".");
        }
        if (!found->startArguments) {
            throw ControlError::failed("Android didn't say what " + id + " starts.");
        }
        std::string command = "am start";
        for (const std::string& argument : *found->startArguments) {
            command += " " + AndroidShell::quote(argument);
        }
        std::string started = co_await shell.run(command, shellLimit);
        for (std::string_view line : textscan::splitLines(started)) {
            if (line.starts_with("Error")) {
                throw ControlError::failed(std::string(line));
            }
        }
    });
}

boost::asio::awaitable<void> AndroidConditionCalls::setCamera(std::optional<std::string>) {
    throw ControlError::unsupported(
        std::string(kind == ControlDeviceKind::emulator ? emulatorCameraText : phoneCameraText));
    co_return;
}

boost::asio::awaitable<void> AndroidConditionCalls::setAppearance(ControlAppearance appearance,
                                                                  std::stop_token stop) {
    co_await work.track(
        [&]() -> boost::asio::awaitable<void> { co_await settings.setAppearance(appearance, stop); });
}

boost::asio::awaitable<void> AndroidConditionCalls::setLocation(double latitude, double longitude,
                                                                std::stop_token stop) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        auto within = [](double value, double limit) {
            return !std::isnan(value) && value >= -limit && value <= limit;
        };
        if (!within(latitude, 90) || !within(longitude, 180)) {
            throw ControlError::failed(std::string(locationRangeText));
        }
        co_await laneLocation(latitude, longitude, stop);
    });
}

boost::asio::awaitable<std::vector<ControlLogLine>>
AndroidConditionCalls::logs(std::optional<std::int64_t> sinceMilliseconds, std::optional<std::string> app,
                            std::int64_t limit, std::stop_token stop) {
    co_return co_await work.track([&]() -> boost::asio::awaitable<std::vector<ControlLogLine>> {
        if (app) {
            AndroidShell::checkPackage(*app);
        }
        co_return co_await logsSource.lines(sinceMilliseconds, app, limit, stop);
    });
}

} // namespace obrisk
