#pragma once

// The conditions of one Android device that agents change and the session puts back: environment
// settings, network, status bar, route playback, test notifications and app preferences, one
// companion each, with the one restore that puts the device back.
//
//   AndroidConditions conditions(shell, helper, /*isEmulator=*/false, executor);
//   co_await conditions.network.set(ControlNetworkCondition::wifi);
//   std::optional<std::string> failure = co_await conditions.restore();
//
// `restore` never throws: it stops a route first, then puts back notifications, preferences, the
// status bar, the network and the environment in that order, every step running whatever the
// earlier ones did, and answers the first failure's sentence in that order. A later restore tries
// again only what could not be put back.
//
// AndroidConditionCalls are the controller's condition operations over such a bundle: each runs as
// one admitted call of the controller's work (the camera refusal excepted), checks package names
// before anything runs, and hands the request to its companion or runs its own shell command.
//
//   AndroidConditionCalls calls{work, shell, helper, conditions, settings, logs,
//   ControlDeviceKind::androidPhone,
//                               setLocation};
//   std::vector<ControlFileEntry> files = co_await calls.listFiles("com.example", "shared_prefs");

#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Android/Controller/AndroidDeviceSettings.h"
#include "Devices/Android/Controller/AndroidEnvironment.h"
#include "Devices/Android/Controller/AndroidNetwork.h"
#include "Devices/Android/Controller/AndroidNotifications.h"
#include "Devices/Android/Controller/AndroidRoute.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class AndroidHelper;
class AndroidLogs;
class AndroidShell;
class ControllerWork;

class AndroidConditions {
public:
    AndroidConditions(const AndroidShell& shell, AndroidHelper& helper, bool isEmulator,
                      boost::asio::any_io_executor executor, Clock& clock = Clock::live());
    AndroidConditions(const AndroidConditions&) = delete;
    AndroidConditions& operator=(const AndroidConditions&) = delete;

    boost::asio::awaitable<std::optional<std::string>> restore();

    AndroidEnvironment environment;
    AndroidNetwork network;
    AndroidStatusBar statusBar;
    AndroidRoute route;
    AndroidNotifications notifications;
    AndroidPreferences preferences;
};

struct AndroidConditionCalls {
    static constexpr auto shellLimit = std::chrono::seconds(30);
    static constexpr std::string_view emulatorCameraText =
        "An emulator's camera is chosen when it boots, with -camera-back, and its API can't change it after.";
    static constexpr std::string_view phoneCameraText =
        "An Android phone's camera can't be replaced from a computer.";
    static constexpr std::string_view locationRangeText =
        "A location needs a latitude within 90 and a longitude within 180.";

    ControllerWork& work;
    const AndroidShell& shell;
    AndroidHelper& helper;
    AndroidConditions& conditions;
    AndroidDeviceSettings& settings;
    AndroidLogs& logsSource;
    ControlDeviceKind kind;
    // Moves the device to one position through the session's lane; a stop ends the wait.
    AndroidRoute::Setter laneLocation;

    boost::asio::awaitable<void> setEnvironment(ControlEnvironment environment);
    boost::asio::awaitable<void> resetEnvironment();
    boost::asio::awaitable<void> setNetwork(ControlNetworkCondition condition);
    boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points);
    boost::asio::awaitable<void> stopRoute();
    boost::asio::awaitable<void> sendNotification(ControlNotification notification);
    boost::asio::awaitable<void> resetPermissions(std::string app);
    boost::asio::awaitable<void> setStatusBar(std::optional<ControlStatusBar> statusBar);
    boost::asio::awaitable<std::vector<ControlFileEntry>> listFiles(std::optional<std::string> app,
                                                                    std::string path);
    boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string app);
    boost::asio::awaitable<void> setPreference(ControlPreference preference, std::string app);
    boost::asio::awaitable<std::vector<std::string>> shortcuts(std::string app);
    boost::asio::awaitable<void> runShortcut(std::string id, std::string app);
    // Always refused, whatever the session's state.
    boost::asio::awaitable<void> setCamera(std::optional<std::string> camera);

    // These three take the calling agent's stop down to the device command they wait on.
    boost::asio::awaitable<void> setAppearance(ControlAppearance appearance, std::stop_token stop = {});
    boost::asio::awaitable<void> setLocation(double latitude, double longitude, std::stop_token stop = {});
    boost::asio::awaitable<std::vector<ControlLogLine>> logs(std::optional<std::int64_t> sinceMilliseconds,
                                                             std::optional<std::string> app,
                                                             std::int64_t limit, std::stop_token stop = {});

private:
    boost::asio::awaitable<bool> canEnter(const std::string& app);
    boost::asio::awaitable<void> requirePrivate(const std::string& app);
};

} // namespace obrisk
