// Commands on the device in front: buttons, focus, orientation, typing, shake, pointer inspection,
// system gestures and the device's own reconnect.

#include "App/Model/Shown/DeviceCommands.h"

#include "App/Model/BackgroundWork.h"
#include "App/Model/DesktopServices.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/ModelPanes.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ErrorText.h"

#include <algorithm>
#include <array>

namespace obrisk {

namespace commandsDetail {

bool agreesWith(ControlOrientation orientation, bool wide) {
    bool landscape =
        orientation == ControlOrientation::landscapeLeft || orientation == ControlOrientation::landscapeRight;
    return landscape == wide;
}

constexpr std::array<ControlOrientation, 3> rotationCycle{
    ControlOrientation::portrait, ControlOrientation::landscapeLeft, ControlOrientation::landscapeRight};

} // namespace commandsDetail

DeviceCommands::DeviceCommands(Uses uses, std::shared_ptr<Pasteboard> pasteboard)
    : uses_(uses), pasteboard_(std::move(pasteboard)) { }

// --- Hardware buttons and the picture -----------------------------------------------------------

std::optional<std::string> DeviceCommands::frontID() const {
    if (auto key = uses_.windows.poppedOut.get().key) {
        return key;
    }
    return uses_.shown.selectedID.get();
}

bool DeviceCommands::canPress(HardwareButton button) const {
    auto id = frontID();
    if (!id) {
        return false;
    }
    auto row = uses_.inventory.target(*id);
    if (!row) {
        return false;
    }
    auto buttons = row->supportedHardwareButtons();
    return std::find(buttons.begin(), buttons.end(), button) != buttons.end();
}

void DeviceCommands::press(HardwareButton button) {
    if (auto id = frontID()) {
        press(button, *id);
    }
}

void DeviceCommands::press(HardwareButton button, const std::string& id) {
    if (auto backend = uses_.sessions.liveBackend(id)) {
        backend->press(button);
    }
    if (uses_.shown.selectedID.get() == id) {
        uses_.inspector.screenChanged();
    }
}

boost::asio::awaitable<RasterImage> DeviceCommands::currentScreenshot() {
    auto id = uses_.shown.selectedID.get();
    std::shared_ptr<DeviceBackend> backend = id ? uses_.sessions.liveBackend(*id) : nullptr;
    if (!backend) {
        throw BackendFailure::unavailable("No device is connected.");
    }
    co_return co_await backend->screenshot();
}

void DeviceCommands::pasteAsTyping() {
    auto text = pasteboard_->text();
    if (!text || text->empty()) {
        return;
    }
    uses_.gate.attempt(ControlFeature::typing, [text = *text](std::shared_ptr<DeviceController> controller) {
        return controller->type(text);
    });
}

// --- Orientation --------------------------------------------------------------------------------

ControlOrientation DeviceCommands::inferOrientation(bool wide, std::optional<ControlOrientation> reported) {
    if (reported && commandsDetail::agreesWith(*reported, wide)) {
        return *reported;
    }
    return wide ? ControlOrientation::landscapeLeft : ControlOrientation::portrait;
}

ControlOrientation DeviceCommands::rotated(ControlOrientation from, bool clockwise) {
    auto& cycle = commandsDetail::rotationCycle;
    auto found = std::find(cycle.begin(), cycle.end(), from);
    std::size_t at = found == cycle.end() ? 0 : static_cast<std::size_t>(found - cycle.begin());
    return cycle[(at + (clockwise ? 2 : 1)) % cycle.size()];
}

void DeviceCommands::setOrientation(ControlOrientation orientation) {
    if (auto window = poppedOutKeyID()) {
        setOrientation(orientation, *window);
        return;
    }
    auto id = uses_.shown.selectedID.get();
    DeviceGate& gate = uses_.gate;
    if (!id || gate.unsupportedReason(ControlFeature::orientation)) {
        return;
    }
    // The time first: those told of the new turn read it while it still holds against the picture.
    lastOrientationCommand = uses_.clock.now();
    orientations.update([&](auto& table) { table.insert_or_assign(*id, orientation); });
    gate.attempt(ControlFeature::orientation, [orientation](std::shared_ptr<DeviceController> controller) {
        return controller->setOrientation(orientation);
    });
}

void DeviceCommands::rotate(bool clockwise) {
    auto window = poppedOutKeyID();
    setOrientation(rotated(window ? windowOrientation(*window) : currentOrientation(), clockwise));
}

ControlOrientation DeviceCommands::currentOrientation() const {
    const ShownDeviceModel& shown = uses_.shown;
    auto id = shown.selectedID.get();
    auto table = orientations.get();
    ControlOrientation recorded = ControlOrientation::portrait;
    if (id) {
        if (auto found = table.find(*id); found != table.end()) {
            recorded = found->second;
        }
    }
    if (uses_.clock.now() - lastOrientationCommand < orientationSettle) {
        return recorded;
    }
    auto size = shown.pictureSize.get();
    bool wide = size.height < size.width;
    if (commandsDetail::agreesWith(recorded, wide)) {
        return recorded;
    }
    if (id && uses_.inventory.target(*id)) {
        if (auto backend =
                std::dynamic_pointer_cast<SimulatorScreenBackend>(uses_.sessions.liveBackend(*id))) {
            if (auto drawn = backend->reportedOrientation();
                drawn && commandsDetail::agreesWith(*drawn, wide)) {
                return *drawn;
            }
        }
    }
    return wide ? ControlOrientation::landscapeLeft : ControlOrientation::portrait;
}

std::optional<std::string> DeviceCommands::poppedOutKeyID() const {
    auto key = uses_.windows.poppedOut.get().key;
    if (!key || key == uses_.shown.selectedID.get() || !uses_.sessions.live().contains(*key)) {
        return std::nullopt;
    }
    return key;
}

bool DeviceCommands::canRotate() const {
    auto window = poppedOutKeyID();
    if (!window) {
        return !uses_.gate.unsupportedReason(ControlFeature::orientation);
    }
    auto backend = uses_.sessions.liveBackend(*window);
    auto controller = backend ? backend->controller() : nullptr;
    if (!controller || controller->declaredUnsupported().contains("device_orientation")) {
        return false;
    }
    auto table = uses_.gate.unsupported.get();
    auto device = table.find(*window);
    return device == table.end() || !device->second.contains(ControlFeature::orientation);
}

void DeviceCommands::setOrientation(ControlOrientation orientation, const std::string& windowID) {
    if (!canRotate()) {
        return;
    }
    auto backend = uses_.sessions.liveBackend(windowID);
    auto controller = backend ? backend->controller() : nullptr;
    if (!controller) {
        return;
    }
    lastOrientationCommand = uses_.clock.now();
    orientations.update([&](auto& table) { table.insert_or_assign(windowID, orientation); });
    uses_.background.start([this, controller, orientation, windowID](
                               std::stop_token) { return orientWindow(controller, orientation, windowID); },
                           "orientation " + windowID);
}

boost::asio::awaitable<void> DeviceCommands::orientWindow(std::shared_ptr<DeviceController> controller,
                                                          ControlOrientation orientation, std::string id) {
    try {
        co_await controller->setOrientation(orientation);
    } catch (const ControlError& refusal) {
        if (refusal.kind() == ControlError::Kind::unsupported && !refusal.reason().empty()) {
            uses_.gate.recordUnsupported(id, ControlFeature::orientation, refusal.reason());
        }
        uses_.shown.setNotice(refusal.reason());
    } catch (...) {
        uses_.shown.setNotice(errorText(std::current_exception()));
    }
}

ControlOrientation DeviceCommands::windowOrientation(const std::string& id) const {
    auto table = orientations.get();
    auto found = table.find(id);
    ControlOrientation remembered = found == table.end() ? ControlOrientation::portrait : found->second;
    if (uses_.clock.now() - lastOrientationCommand < orientationSettle) {
        return remembered;
    }
    auto backend = uses_.sessions.liveBackend(id);
    auto surface = backend ? backend->surface() : nullptr;
    auto size = surface ? surface->videoSize() : std::nullopt;
    if (!size || size->width <= 0 || size->height <= 0) {
        return remembered;
    }
    bool wide = size->height < size->width;
    if (commandsDetail::agreesWith(remembered, wide)) {
        return remembered;
    }
    std::optional<ControlOrientation> reported;
    if (auto simulator = std::dynamic_pointer_cast<SimulatorScreenBackend>(backend)) {
        reported = simulator->reportedOrientation();
    }
    return inferOrientation(wide, reported);
}

// --- Shake and inspection -------------------------------------------------------------------------

bool DeviceCommands::canShake() const {
    auto id = frontID();
    if (!id) {
        return false;
    }
    if (!std::dynamic_pointer_cast<SimulatorScreenBackend>(uses_.sessions.liveBackend(*id))) {
        return false;
    }
    auto row = uses_.inventory.target(*id);
    if (!row) {
        return false;
    }
    auto form = row->formFactor();
    return form == ControlDeviceFormFactor::phone || form == ControlDeviceFormFactor::tablet ||
           form == ControlDeviceFormFactor::foldablePhone;
}

void DeviceCommands::shake() {
    if (!canShake()) {
        return;
    }
    if (auto simulator =
            std::dynamic_pointer_cast<SimulatorScreenBackend>(uses_.sessions.liveBackend(*frontID()))) {
        simulator->shake();
    }
}

void DeviceCommands::toggleInspect() {
    InspectorHooks& inspector = uses_.inspector;
    if (inspector.isInspecting.get()) {
        inspector.stopInspecting();
        return;
    }
    if (uses_.gate.unsupportedReason(ControlFeature::inspector) || uses_.windows.selectedIsPoppedOut() ||
        !uses_.panes.openInspector()) {
        return;
    }
    inspector.startInspecting();
}

// --- System gestures and the device's own reconnect -----------------------------------------------

const std::vector<std::string_view>& DeviceCommands::systemGestures(DeviceKind kind) {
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

bool DeviceCommands::canPerformSystemGesture(std::string_view gesture) const {
    const ShownDeviceModel& shown = uses_.shown;
    auto id = shown.selectedID.get();
    if (!shown.phase.get().is(ConnectionPhase::Kind::live) || !id) {
        return false;
    }
    auto row = uses_.inventory.target(*id);
    if (!row || !std::dynamic_pointer_cast<DeviceUtilityController>(uses_.gate.selectedController())) {
        return false;
    }
    auto& offered = systemGestures(row->kind);
    return std::find(offered.begin(), offered.end(), gesture) != offered.end();
}

void DeviceCommands::performSystemGesture(std::string gesture) {
    if (!canPerformSystemGesture(gesture)) {
        return;
    }
    auto utilities = std::dynamic_pointer_cast<DeviceUtilityController>(uses_.gate.selectedController());
    JSONObject arguments;
    arguments.emplace("gesture", JSONValue(gesture));
    uses_.background.start(
        [this, utilities, arguments](std::stop_token) {
            return runUtility(utilities, "device_system_gesture", arguments);
        },
        "system gesture " + gesture);
}

bool DeviceCommands::canReconnect() const {
    if (!uses_.shown.phase.get().is(ConnectionPhase::Kind::live)) {
        return false;
    }
    auto utilities = std::dynamic_pointer_cast<DeviceUtilityController>(uses_.gate.selectedController());
    return utilities && utilities->supportedUtilities().contains("device_reconnect");
}

void DeviceCommands::reconnectCurrent() {
    if (!canReconnect()) {
        return;
    }
    auto utilities = std::dynamic_pointer_cast<DeviceUtilityController>(uses_.gate.selectedController());
    uses_.background.start(
        [this, utilities](std::stop_token) {
            return runUtility(utilities, "device_reconnect", JSONObject{});
        },
        "device reconnect");
}

boost::asio::awaitable<void> DeviceCommands::runUtility(std::shared_ptr<DeviceUtilityController> utilities,
                                                        std::string name, JSONObject arguments) {
    try {
        co_await utilities->utility(std::move(name), std::move(arguments));
    } catch (...) {
        uses_.shown.setNotice(errorText(std::current_exception()));
    }
}

} // namespace obrisk
