#pragma once

// What one Android controller's app-data, condition, appearance and log operations run through,
// made once per controller by its maker and held by it for the session's life: the device's
// conditions (environment, network, status bar, route, notifications, preferences), its appearance
// and the logcat stream, all over one shell and the session's UI helper.
//
//   auto companions = std::make_shared<AndroidCompanions>(
//       AndroidShell(serial), helper, AndroidCompanions::Options{.executor = main.executor()});
//   co_await companions->conditions.network.set(ControlNetworkCondition::wifi);
//   std::optional<std::string> failure = co_await companions->conditions.restore();
//
// The companions refer to the bundle's own shell and helper, so the bundle is neither copied nor
// moved. None of them refers back to the controller.

#include "Devices/Android/Controller/AndroidConditions.h"
#include "Devices/Android/Controller/AndroidDeviceSettings.h"
#include "Devices/Android/Controller/AndroidLogs.h"
#include "Devices/Android/Link/AndroidShell.h"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace obrisk {

class AndroidHelper;

class AndroidCompanions {
public:
    struct Options {
        bool isEmulator = false;
        // Where a route plays in the background.
        boost::asio::any_io_executor executor;
        // Clock::live() when absent.
        Clock* clock = nullptr;
        // The logcat child's bridge and routes; the shared ones when absent.
        const Tools* tools = nullptr;
        const AdbRoutes* routes = nullptr;
    };

    // `helper` must not be null.
    AndroidCompanions(AndroidShell shell, std::shared_ptr<AndroidHelper> helper, Options options);
    AndroidCompanions(const AndroidCompanions&) = delete;
    AndroidCompanions& operator=(const AndroidCompanions&) = delete;

    const AndroidShell shell;
    const std::shared_ptr<AndroidHelper> helper;
    AndroidConditions conditions;
    AndroidDeviceSettings settings;
    AndroidLogs logs;
};

} // namespace obrisk
