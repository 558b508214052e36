#pragma once

// The conditions agents change on one simulator and the session puts back: accessibility, language
// and animation settings, a location route played in the background, push notifications,
// permission resets and status-bar overrides. The first change of each condition records how to
// put it back; a reset and the end of the session walk those records. Each call but the final
// restore is admitted through the controller's gate.
//
//   SimConditions conditions(gate, tools, clock, scratch);
//   co_await conditions.setEnvironment({.reduceMotion = true});
//   co_await conditions.restoreAll();   // the session's end: most recent first
//
// Calls may overlap; the records and the route each have their own lock. Moderately heavy: pulls
// Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlConditions.h"
#include "Devices/Simulator/Controller/SimRestores.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class ControllerGate;
class SimDeviceTools;

class SimConditions {
public:
    // Private files of push payloads go into folders made in `scratch`.
    SimConditions(ControllerGate& gate, const SimDeviceTools& tools, Clock& clock,
                  std::filesystem::path scratch);

    // The records of a played route and of a status-bar override.
    static constexpr const char* routeKey = "route";
    static constexpr const char* statusBarKey = "statusBar";

    boost::asio::awaitable<void> setEnvironment(ControlEnvironment environment);
    // Puts back what setEnvironment changed (every record but the route's and the status bar's),
    // admitted as an agent call.
    boost::asio::awaitable<void> resetEnvironment();
    // Plays the points at their times on the caller's executor, replacing a route that plays.
    boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points);
    boost::asio::awaitable<void> stopRoute();
    boost::asio::awaitable<void> sendNotification(ControlNotification notification);
    boost::asio::awaitable<void> resetPermissions(std::string app);
    boost::asio::awaitable<void> setStatusBar(std::optional<ControlStatusBar> statusBar);

    // Puts back every recorded condition without admission (the session's end, once the gate closed).
    boost::asio::awaitable<void> restoreAll();
    // Keys of the conditions recorded to be put back, in recording order.
    std::vector<std::string> restoreKeys() const { return restores_.keys(); }

private:
    // Records the undo of a boolean accessibility default, then writes it and posts `notify`.
    boost::asio::awaitable<void> setDefault(std::string domain, std::string key, bool value,
                                            std::string notify);
    // Stops the route and clears the simulated location (stopRoute's work, also its undo).
    boost::asio::awaitable<void> endRoute();
    void noteLocationRestore();

    ControllerGate& gate_;
    const SimDeviceTools& tools_;
    Clock& clock_;
    std::filesystem::path scratch_;
    SimRestores restores_;
    // The location route being played: its stop and the latch settled when its task has ended.
    struct RouteTask {
        std::stop_source stop;
        OneShot<> ended;
    };
    std::mutex routeMutex_;
    std::optional<RouteTask> routeTask_;
};

} // namespace obrisk
