#pragma once

// The simulator controller's device conditions: environment settings, a location route,
// notifications, permission resets and the status bar, each carried out by the controller's
// SimConditions. A simulator has no network of its own to condition and no camera to feed; both
// are refused. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Session/DeviceEnvironmentController.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class SimConditions;

class SimConditionRole : public virtual DeviceEnvironmentController {
public:
    boost::asio::awaitable<void> setEnvironment(ControlEnvironment environment) override;
    std::optional<std::string> environmentRefusal(const ControlEnvironment& environment) const override;
    boost::asio::awaitable<void> resetEnvironment() override;
    boost::asio::awaitable<void> setNetwork(ControlNetworkCondition condition) override;
    boost::asio::awaitable<void> setCamera(std::optional<std::string> camera) override;
    boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points) override;
    boost::asio::awaitable<void> stopRoute() override;
    boost::asio::awaitable<void> sendNotification(ControlNotification notification) override;
    boost::asio::awaitable<void> resetPermissions(std::string app) override;
    boost::asio::awaitable<void> setStatusBar(std::optional<ControlStatusBar> statusBar) override;

private:
    virtual SimConditions& conditions() = 0;
};

} // namespace obrisk
