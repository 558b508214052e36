#include "Devices/Simulator/Controller/SimConditionRole.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Controller/SimConditions.h"
#include "Devices/Simulator/Controller/SimEnvironment.h"

namespace obrisk {

// --- Conditions ------------------------------------------------------------------------------------

boost::asio::awaitable<void> SimConditionRole::setEnvironment(ControlEnvironment environment) {
    co_await conditions().setEnvironment(std::move(environment));
}

std::optional<std::string> SimConditionRole::environmentRefusal(const ControlEnvironment& environment) const {
    if (auto refusal = SimEnvironment::refusal(environment)) {
        return refusal->reason();
    }
    return std::nullopt;
}

boost::asio::awaitable<void> SimConditionRole::resetEnvironment() {
    co_await conditions().resetEnvironment();
}

boost::asio::awaitable<void> SimConditionRole::setNetwork(ControlNetworkCondition) {
    throw ControlError::unsupported(
        "A simulator uses this computer's network and has none of its own to condition.");
    co_return;
}

boost::asio::awaitable<void> SimConditionRole::setCamera(std::optional<std::string>) {
    throw ControlError::unsupported("A simulator has no camera to feed, and reaching apps' capture sessions "
                                    "would mean injecting code into them.");
    co_return;
}

boost::asio::awaitable<void> SimConditionRole::playRoute(std::vector<ControlRoutePoint> points) {
    co_await conditions().playRoute(std::move(points));
}

boost::asio::awaitable<void> SimConditionRole::stopRoute() {
    co_await conditions().stopRoute();
}

boost::asio::awaitable<void> SimConditionRole::sendNotification(ControlNotification notification) {
    co_await conditions().sendNotification(std::move(notification));
}

boost::asio::awaitable<void> SimConditionRole::resetPermissions(std::string app) {
    co_await conditions().resetPermissions(std::move(app));
}

boost::asio::awaitable<void> SimConditionRole::setStatusBar(std::optional<ControlStatusBar> statusBar) {
    co_await conditions().setStatusBar(std::move(statusBar));
}

} // namespace obrisk
