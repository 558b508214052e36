// The one gate between the app's panels and commands and the shown device's controller, and the
// direct actions on the device in front: buttons, focus, orientation, zoom, typing, shake and
// pointer inspection.

#include "App/Model/DevicesModel.h"

#include "App/Model/PaneStore.h"
#include "DeviceControl/Session/DeviceController.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Settings.h"

#include <algorithm>
#include <array>

namespace obrisk {

namespace devicesModelControlDetail {

bool agreesWith(ControlOrientation orientation, bool wide) {
    bool landscape =
        orientation == ControlOrientation::landscapeLeft || orientation == ControlOrientation::landscapeRight;
    return landscape == wide;
}

constexpr std::array<ControlOrientation, 3> rotationCycle{
    ControlOrientation::portrait, ControlOrientation::landscapeLeft, ControlOrientation::landscapeRight};

} // namespace devicesModelControlDetail

// --- Controller access ----------------------------------------------------------------------------

std::shared_ptr<DeviceController> DevicesModel::selectedController() const {
    auto id = selectedID.get();
    if (!phase.get().is(ConnectionPhase::Kind::live) || isTerminating.get() || isDisconnectingAll.get() ||
        !id) {
        return nullptr;
    }
    auto session = sessions_.find(*id);
    if (session == sessions_.end() || !session->second.backend) {
        return nullptr;
    }
    return session->second.backend->controller();
}

DevicesModel::ControlTarget DevicesModel::controlTarget(ControlFeature feature) const {
    auto id = selectedID.get();
    auto controller = selectedController();
    if (!id || !controller) {
        throw ControlError::unsupported(unsupportedReason(feature).value_or(std::string(noControlYet)));
    }
    return {*id, std::move(controller)};
}

void DevicesModel::controlFailed(const std::string& id, ControlFeature feature, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& refusal) {
        if (refusal.kind() != ControlError::Kind::unsupported || refusal.reason().empty()) {
            throw;
        }
        recordUnsupported(id, feature, refusal.reason());
        throw ControlError::unsupported(refusal.reason());
    }
}

void DevicesModel::recordUnsupported(const std::string& id, ControlFeature feature,
                                     const std::string& message) {
    unsupported.update([&](UnsupportedFeatures& table) { table[id].insert_or_assign(feature, message); });
}

void DevicesModel::attempt(ControlFeature feature, ControllerWork work) {
    startBackground(
        [this, feature, work = std::move(work)](std::stop_token) { return attemptBody(feature, work); },
        std::string("attempt ") + std::string(rawValue(feature)));
}

boost::asio::awaitable<void> DevicesModel::attemptBody(ControlFeature feature, ControllerWork work) {
    try {
        co_await control(feature, std::move(work));
    } catch (...) {
        setNotice(errorText(std::current_exception()));
    }
}

std::optional<std::string> DevicesModel::unsupportedReason(ControlFeature feature) const {
    auto id = selectedID.get();
    if (!phase.get().is(ConnectionPhase::Kind::live) || !id) {
        return std::string(connectFirst);
    }
    auto controller = selectedController();
    if (!controller) {
        return std::string(noControlYet);
    }
    if (needsEnvironmentController(feature) &&
        !std::dynamic_pointer_cast<DeviceEnvironmentController>(controller)) {
        return std::string(notOfferedYet);
    }
    if (auto key = declaredUnsupportedKey(feature)) {
        auto declared = controller->declaredUnsupported();
        if (auto found = declared.find(*key); found != declared.end()) {
            return found->second;
        }
    }
    auto table = unsupported.get();
    if (auto device = table.find(*id); device != table.end()) {
        if (auto found = device->second.find(feature); found != device->second.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DevicesModel::liveKey() const {
    auto id = selectedID.get();
    if (!phase.get().is(ConnectionPhase::Kind::live) || isTerminating.get() || isDisconnectingAll.get() ||
        !id) {
        return std::nullopt;
    }
    return *id + "#" + std::to_string(surfaceGeneration.get());
}

boost::asio::awaitable<void> DevicesModel::clearNoticeSoon(std::stop_token stop) {
    auto shown = notice.get();
    if (!shown || shown->find("lease") != std::string::npos) {
        co_return;
    }
    try {
        co_await clock_.sleep(std::chrono::seconds(5), stop);
    } catch (const Cancelled&) {
        co_return;
    }
    if (notice.get() == shown) {
        setNotice(std::nullopt);
    }
}

// --- Hardware buttons and focus ---------------------------------------------------------------

std::optional<std::string> DevicesModel::frontID() const {
    if (auto key = poppedOut.get().key) {
        return key;
    }
    return selectedID.get();
}

bool DevicesModel::canPress(HardwareButton button) const {
    auto id = frontID();
    if (!id) {
        return false;
    }
    auto row = target(*id);
    if (!row) {
        return false;
    }
    auto buttons = row->supportedHardwareButtons();
    return std::find(buttons.begin(), buttons.end(), button) != buttons.end();
}

void DevicesModel::press(HardwareButton button) {
    if (auto id = frontID()) {
        press(button, *id);
    }
}

void DevicesModel::press(HardwareButton button, const std::string& id) {
    if (auto session = sessions_.find(id); session != sessions_.end() && session->second.backend) {
        session->second.backend->press(button);
    }
    if (selectedID.get() == id) {
        inspector_->screenChanged(*this);
    }
}

boost::asio::awaitable<RasterImage> DevicesModel::currentScreenshot() {
    auto id = selectedID.get();
    auto session = id ? sessions_.find(*id) : sessions_.end();
    if (session == sessions_.end() || !session->second.backend) {
        throw BackendFailure::unavailable("No device is connected.");
    }
    std::shared_ptr<DeviceBackend> backend = session->second.backend;
    co_return co_await backend->screenshot();
}

// --- Orientation --------------------------------------------------------------------------------

ControlOrientation DevicesModel::inferOrientation(bool wide, std::optional<ControlOrientation> reported) {
    if (reported && devicesModelControlDetail::agreesWith(*reported, wide)) {
        return *reported;
    }
    return wide ? ControlOrientation::landscapeLeft : ControlOrientation::portrait;
}

ControlOrientation DevicesModel::rotated(ControlOrientation from, bool clockwise) {
    auto& cycle = devicesModelControlDetail::rotationCycle;
    auto found = std::find(cycle.begin(), cycle.end(), from);
    std::size_t at = found == cycle.end() ? 0 : static_cast<std::size_t>(found - cycle.begin());
    return cycle[(at + (clockwise ? 2 : 1)) % cycle.size()];
}

void DevicesModel::setOrientation(ControlOrientation orientation) {
    if (auto window = poppedOutKeyID()) {
        setOrientation(orientation, *window);
        return;
    }
    auto id = selectedID.get();
    if (!id || unsupportedReason(ControlFeature::orientation)) {
        return;
    }
    orientations.update([&](auto& table) { table.insert_or_assign(*id, orientation); });
    lastOrientationCommand = clock_.now();
    attempt(ControlFeature::orientation, [orientation](std::shared_ptr<DeviceController> controller) {
        return controller->setOrientation(orientation);
    });
}

void DevicesModel::rotate(bool clockwise) {
    auto window = poppedOutKeyID();
    setOrientation(rotated(window ? windowOrientation(*window) : currentOrientation(), clockwise));
}

ControlOrientation DevicesModel::currentOrientation() const {
    auto id = selectedID.get();
    auto table = orientations.get();
    ControlOrientation recorded = ControlOrientation::portrait;
    if (id) {
        if (auto found = table.find(*id); found != table.end()) {
            recorded = found->second;
        }
    }
    if (clock_.now() - lastOrientationCommand < orientationSettle) {
        return recorded;
    }
    auto size = pictureSize.get();
    bool wide = size.height < size.width;
    if (devicesModelControlDetail::agreesWith(recorded, wide)) {
        return recorded;
    }
    if (id && target(*id)) {
        if (auto backend = std::dynamic_pointer_cast<SimulatorScreenBackend>(liveBackend(*id))) {
            if (auto drawn = backend->reportedOrientation();
                drawn && devicesModelControlDetail::agreesWith(*drawn, wide)) {
                return *drawn;
            }
        }
    }
    return wide ? ControlOrientation::landscapeLeft : ControlOrientation::portrait;
}

void DevicesModel::zoom(double factor) {
    double edge = std::clamp(phoneLongEdge.get() * factor, smallestLongEdge, largestLongEdge);
    phoneLongEdge.set(edge);
    defaults_.setValue(longEdgeKey, edge);
    if (follower) {
        follower(true);
    }
}

void DevicesModel::pasteAsTyping() {
    auto text = pasteboard_->text();
    if (!text || text->empty()) {
        return;
    }
    attempt(ControlFeature::typing,
            [text = *text](std::shared_ptr<DeviceController> controller) { return controller->type(text); });
}

// --- The device in front ------------------------------------------------------------------------

std::shared_ptr<DeviceBackend> DevicesModel::liveBackend(const std::string& id) const {
    auto session = sessions_.find(id);
    return session == sessions_.end() ? nullptr : session->second.backend;
}

std::optional<std::string> DevicesModel::poppedOutKeyID() const {
    auto key = poppedOut.get().key;
    if (!key || key == selectedID.get() || !sessions_.contains(*key)) {
        return std::nullopt;
    }
    return key;
}

bool DevicesModel::canRotate() const {
    auto window = poppedOutKeyID();
    if (!window) {
        return !unsupportedReason(ControlFeature::orientation);
    }
    auto backend = liveBackend(*window);
    auto controller = backend ? backend->controller() : nullptr;
    if (!controller || controller->declaredUnsupported().contains("device_orientation")) {
        return false;
    }
    auto table = unsupported.get();
    auto device = table.find(*window);
    return device == table.end() || !device->second.contains(ControlFeature::orientation);
}

void DevicesModel::setOrientation(ControlOrientation orientation, const std::string& windowID) {
    if (!canRotate()) {
        return;
    }
    auto backend = liveBackend(windowID);
    auto controller = backend ? backend->controller() : nullptr;
    if (!controller) {
        return;
    }
    orientations.update([&](auto& table) { table.insert_or_assign(windowID, orientation); });
    lastOrientationCommand = clock_.now();
    startBackground([this, controller, orientation,
                     windowID](std::stop_token) { return orientWindow(controller, orientation, windowID); },
                    "orientation " + windowID);
}

boost::asio::awaitable<void> DevicesModel::orientWindow(std::shared_ptr<DeviceController> controller,
                                                        ControlOrientation orientation, std::string id) {
    try {
        co_await controller->setOrientation(orientation);
    } catch (const ControlError& refusal) {
        if (refusal.kind() == ControlError::Kind::unsupported && !refusal.reason().empty()) {
            recordUnsupported(id, ControlFeature::orientation, refusal.reason());
        }
        setNotice(refusal.reason());
    } catch (...) {
        setNotice(errorText(std::current_exception()));
    }
}

ControlOrientation DevicesModel::windowOrientation(const std::string& id) const {
    auto table = orientations.get();
    auto found = table.find(id);
    ControlOrientation remembered = found == table.end() ? ControlOrientation::portrait : found->second;
    if (clock_.now() - lastOrientationCommand < orientationSettle) {
        return remembered;
    }
    auto backend = liveBackend(id);
    auto surface = backend ? backend->surface() : nullptr;
    auto size = surface ? surface->videoSize() : std::nullopt;
    if (!size || size->width <= 0 || size->height <= 0) {
        return remembered;
    }
    bool wide = size->height < size->width;
    if (devicesModelControlDetail::agreesWith(remembered, wide)) {
        return remembered;
    }
    std::optional<ControlOrientation> reported;
    if (auto simulator = std::dynamic_pointer_cast<SimulatorScreenBackend>(backend)) {
        reported = simulator->reportedOrientation();
    }
    return inferOrientation(wide, reported);
}

bool DevicesModel::canShake() const {
    auto id = frontID();
    if (!id) {
        return false;
    }
    if (!std::dynamic_pointer_cast<SimulatorScreenBackend>(liveBackend(*id))) {
        return false;
    }
    auto row = target(*id);
    if (!row) {
        return false;
    }
    auto form = row->formFactor();
    return form == ControlDeviceFormFactor::phone || form == ControlDeviceFormFactor::tablet ||
           form == ControlDeviceFormFactor::foldablePhone;
}

void DevicesModel::shake() {
    if (!canShake()) {
        return;
    }
    if (auto simulator = std::dynamic_pointer_cast<SimulatorScreenBackend>(liveBackend(*frontID()))) {
        simulator->shake();
    }
}

void DevicesModel::toggleInspect() {
    if (inspector_->isInspecting.get()) {
        inspector_->stopInspecting();
        return;
    }
    if (unsupportedReason(ControlFeature::inspector) || selectedIsPoppedOut() ||
        !panes_->offers(ToolPanel::inspector)) {
        return;
    }
    panes_->open(ToolPanel::inspector);
    panes_->touch(ToolPanel::inspector);
    if (!panes_->isOpen(ToolPanel::inspector) || !panes_->offers(ToolPanel::inspector)) {
        return;
    }
    if (!panes_->hasLiveDevice.get() && panes_->needsLiveDevice(ToolPanel::inspector)) {
        return;
    }
    inspector_->startInspecting(*this);
}

} // namespace obrisk
