// Commands of the device and view menus that act on the list, the picture's size or the shown
// device's controller.

#include "App/Model/DevicesModel.h"

#include "App/Model/PaneStore.h"
#include "App/Stage/StageLayout.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Settings.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

void DevicesModel::hide(const std::string& id) {
    if (liveIDs.get().contains(id)) {
        throw ControlError::busy("Disconnect the device before removing it from the list.");
    }
    hiddenIDs_.insert(id);
    defaults_.setValue(hiddenDevicesKey, std::vector<std::string>(hiddenIDs_.begin(), hiddenIDs_.end()));
    auto rows = targets.get();
    std::erase_if(rows, [&](const DeviceTarget& row) { return row.id == id; });
    setTargets(std::move(rows));
    if (selectedID.get() == id) {
        setSelectedID(std::nullopt);
    }
    if (onInventoryChange) {
        onInventoryChange();
    }
}

void DevicesModel::showHiddenDevices() {
    hiddenIDs_.clear();
    defaults_.remove(hiddenDevicesKey);
    startBackground([this](std::stop_token) { return refresh(); }, "refresh for hidden devices");
}

// --- Sizing the picture ----------------------------------------------------------------------

void DevicesModel::actualSize() {
    auto size = pictureSize.get();
    if (size.width <= 0 || size.height <= 0) {
        return;
    }
    double scale = screens_->keyWindowScale().value_or(2);
    phoneLongEdge.set(std::max(size.width, size.height) / scale + StageLayout::bezelPair);
    if (follower) {
        follower(true);
    }
}

void DevicesModel::fitToScreen() {
    auto screen = screens_->visibleArea();
    if (!screen) {
        return;
    }
    double longEdge = phoneLongEdge.get();
    auto size = pictureSize.get();
    double areaWidth = std::round(longEdge * 0.5);
    double areaHeight = longEdge;
    if (size.width > 0 && size.height > 0) {
        double longSide = std::min(std::max(size.width, size.height) + StageLayout::bezelPair, longEdge);
        double inner = longSide - StageLayout::bezelPair;
        if (size.width <= size.height) {
            areaHeight = longSide;
            areaWidth = std::round(size.width * inner / size.height + StageLayout::bezelPair);
        } else {
            areaWidth = longSide;
            areaHeight = std::round(size.height * inner / size.width + StageLayout::bezelPair);
        }
    }
    auto [left, right] = panes_->extra();
    double factor =
        std::min((screen->height - StageLayout::toolbarBand - StageLayout::bottomBand) / areaHeight,
                 (screen->width - StageLayout::sideSlots - left - right) / areaWidth);
    zoom(factor);
}

// --- System gestures and the device's own reconnect -----------------------------------------------

const std::vector<std::string_view>& DevicesModel::systemGestures(DeviceKind kind) {
    static const std::vector<std::string_view> simulator{"go_home", "app_switcher", "control_center",
                                                         "notification_center", "spotlight"};
    static const std::vector<std::string_view> android{"go_home", "app_switcher", "control_center",
                                                       "notification_center"};
    static const std::vector<std::string_view> none;
    switch (kind) {
    case DeviceKind::simulator:
        return simulator;
    case DeviceKind::androidPhone:
    case DeviceKind::emulator:
        return android;
    default:
        return none;
    }
}

bool DevicesModel::canPerformSystemGesture(std::string_view gesture) const {
    auto id = selectedID.get();
    if (!phase.get().is(ConnectionPhase::Kind::live) || !id) {
        return false;
    }
    auto row = target(*id);
    if (!row || !std::dynamic_pointer_cast<DeviceUtilityController>(selectedController())) {
        return false;
    }
    auto& offered = systemGestures(row->kind);
    return std::find(offered.begin(), offered.end(), gesture) != offered.end();
}

void DevicesModel::performSystemGesture(std::string gesture) {
    if (!canPerformSystemGesture(gesture)) {
        return;
    }
    auto utilities = std::dynamic_pointer_cast<DeviceUtilityController>(selectedController());
    JSONObject arguments;
    arguments.emplace("gesture", JSONValue(gesture));
    startBackground(
        [this, utilities, arguments](std::stop_token) {
            return runUtility(utilities, "device_system_gesture", arguments);
        },
        "system gesture " + gesture);
}

bool DevicesModel::canReconnect() const {
    if (!phase.get().is(ConnectionPhase::Kind::live)) {
        return false;
    }
    auto utilities = std::dynamic_pointer_cast<DeviceUtilityController>(selectedController());
    return utilities && utilities->supportedUtilities().contains("device_reconnect");
}

void DevicesModel::reconnectCurrent() {
    if (!canReconnect()) {
        return;
    }
    auto utilities = std::dynamic_pointer_cast<DeviceUtilityController>(selectedController());
    startBackground([this, utilities](
                        std::stop_token) { return runUtility(utilities, "device_reconnect", JSONObject{}); },
                    "device reconnect");
}

boost::asio::awaitable<void> DevicesModel::runUtility(std::shared_ptr<DeviceUtilityController> utilities,
                                                      std::string name, JSONObject arguments) {
    try {
        co_await utilities->utility(std::move(name), std::move(arguments));
    } catch (...) {
        setNotice(errorText(std::current_exception()));
    }
}

} // namespace obrisk
