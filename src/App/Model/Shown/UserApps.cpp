/*
 * Asks the gate, fetches the controller, awaits its app list, then filters and sorts it. A step
 * that yields nothing ends in an empty optional, so an empty list still means the device answered.
 */
#include "App/Model/Shown/UserApps.h"

#include "App/Model/Shown/DeviceGate.h"
#include "DeviceControl/Session/DeviceController.h"

#include <algorithm>

namespace obrisk {

boost::asio::awaitable<std::optional<std::vector<ControlApp>>>
listUserApps(DeviceGate& gate, ControlFeature feature, std::stop_token stop) {
    if (gate.unsupportedReason(feature)) {
        co_return std::nullopt;
    }
    std::shared_ptr<DeviceController> device = gate.selectedController();
    if (!device) {
        co_return std::nullopt;
    }
    std::vector<ControlApp> listed;
    try {
        listed = co_await device->listApps();
    } catch (...) {
        co_return std::nullopt;
    }
    // The request to stop may have come during the await, so a finished listing is dropped too.
    if (stop.stop_requested()) {
        co_return std::nullopt;
    }
    std::erase_if(listed, [](const ControlApp& app) { return app.isSystem; });
    // Names compare by character code: "Zoo" sorts before "app".
    std::stable_sort(listed.begin(), listed.end(), [](const ControlApp& a, const ControlApp& b) {
        return (a.name ? *a.name : a.id) < (b.name ? *b.name : b.id);
    });
    co_return listed;
}

} // namespace obrisk
