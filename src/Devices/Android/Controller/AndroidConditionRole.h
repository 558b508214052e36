#pragma once

// The Android controller's device conditions (environment settings, network, location and its
// routes, notifications, permission resets, the status bar, app data and quick actions), its
// appearance and its logs, each carried out by an AndroidConditionCalls over the controller's
// companions (the controller makes one per call and refuses as unsupported without companions).
// No camera feed can be swapped on Android from here. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "DeviceControl/Session/DeviceEnvironmentController.h"
#include "Devices/Common/ControllerRole.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct AndroidConditionCalls;

class AndroidConditionRole : public DeviceEnvironmentController, public virtual ControllerRole {
public:
    boost::asio::awaitable<void> setAppearance(ControlAppearance appearance,
                                               std::stop_token stop = {}) override;
    boost::asio::awaitable<void> setLocation(double latitude, double longitude,
                                             std::stop_token stop = {}) override;
    boost::asio::awaitable<std::vector<ControlLogLine>> logs(std::optional<Date> since,
                                                             std::optional<std::string> app,
                                                             std::int64_t limit,
                                                             std::stop_token stop = {}) override;

    // ---- DeviceEnvironmentController ----
    boost::asio::awaitable<void> setEnvironment(ControlEnvironment environment) override;
    boost::asio::awaitable<void> resetEnvironment() override;
    boost::asio::awaitable<void> setNetwork(ControlNetworkCondition condition) override;
    boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points) override;
    boost::asio::awaitable<void> stopRoute() override;
    boost::asio::awaitable<void> sendNotification(ControlNotification notification) override;
    boost::asio::awaitable<void> resetPermissions(std::string app) override;
    boost::asio::awaitable<void> setStatusBar(std::optional<ControlStatusBar> statusBar) override;
    boost::asio::awaitable<std::vector<ControlFileEntry>> listFiles(std::optional<std::string> app,
                                                                    std::string path) override;
    boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string app) override;
    boost::asio::awaitable<void> setPreference(ControlPreference preference, std::string app) override;
    boost::asio::awaitable<std::vector<std::string>> shortcuts(std::string app) override;
    boost::asio::awaitable<void> runShortcut(std::string title, std::string app) override;
    // Refused whatever the session's state.
    boost::asio::awaitable<void> setCamera(std::optional<std::string> camera) override;

private:
    // The calls over the companions; unsupported "<kind> has no <feature> yet." without them.
    virtual AndroidConditionCalls conditionCalls(std::string_view feature) = 0;
};

} // namespace obrisk
