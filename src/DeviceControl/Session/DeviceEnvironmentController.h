#pragma once

// The controller role of device conditions: environment settings, network conditions, location
// routes, notifications, permission resets, status bar overrides, app data and camera feeds.
// Callers test whether a device's controller plays it (dynamic_cast) and call it in that role.
// Every operation has a default that refuses as unsupported "<kind> has no <feature> yet." and
// touches nothing, so a device kind overrides only what it can do.
// Moderately heavy: pulls Boost.Asio's awaitable through DeviceController.

#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Protocol/ControlNetworkCondition.h"
#include "DeviceControl/Session/DeviceController.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class DeviceEnvironmentController : public virtual DeviceController {
public:
    virtual boost::asio::awaitable<void> setEnvironment(ControlEnvironment environment);
    // Why setEnvironment would refuse these values while the device takes others (a setting it
    // cannot show), or none. A caller asks first to tell a refused value from a device without
    // environment overrides, which setEnvironment refuses whatever the values.
    virtual std::optional<std::string> environmentRefusal(const ControlEnvironment& environment) const;
    // Puts back every setting changed through this controller.
    virtual boost::asio::awaitable<void> resetEnvironment();
    virtual boost::asio::awaitable<void> setNetwork(ControlNetworkCondition condition);
    // Starts playing the route and returns; the points follow in the background.
    virtual boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points);
    virtual boost::asio::awaitable<void> stopRoute();
    virtual boost::asio::awaitable<void> sendNotification(ControlNotification notification);
    virtual boost::asio::awaitable<void> resetPermissions(std::string app);
    // Nothing clears the override.
    virtual boost::asio::awaitable<void> setStatusBar(std::optional<ControlStatusBar> statusBar);
    // An app's data (or without an app the device's whole data folder), one level of `path`.
    virtual boost::asio::awaitable<std::vector<ControlFileEntry>> listFiles(std::optional<std::string> app,
                                                                            std::string path);
    virtual boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string app);
    virtual boost::asio::awaitable<void> setPreference(ControlPreference preference, std::string app);
    // The titles of the app's quick actions.
    virtual boost::asio::awaitable<std::vector<std::string>> shortcuts(std::string app);
    virtual boost::asio::awaitable<void> runShortcut(std::string title, std::string app);
    // Nothing stops the feed.
    virtual boost::asio::awaitable<void> setCamera(std::optional<std::string> camera);
};

} // namespace obrisk
