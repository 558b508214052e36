#pragma once

// Commands aimed at the device in front (the key popped-out window's, else the shown one): its
// hardware buttons, orientation, system gestures, the device's own reconnect, shake, typing the
// pasteboard's text, its picture, and pointer inspection.
//
//   if (model.commands().canPress(HardwareButton::home)) model.commands().press(HardwareButton::home);
//   model.commands().rotate(true);
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/ModelField.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Platform/Image/RasterImage.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class BackgroundWork;
class Clock;
class DeviceGate;
class DeviceWindowsModel;
class InspectorHooks;
class InventoryModel;
class ModelPanes;
class SessionsModel;
class ShownDeviceModel;

class DeviceController;
class DeviceUtilityController;
class Pasteboard;

class DeviceCommands {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        Clock& clock;
        DeviceGate& gate;
        InventoryModel& inventory;
        SessionsModel& sessions;
        ShownDeviceModel& shown;
        ModelPanes& panes;
        InspectorHooks& inspector;
        DeviceWindowsModel& windows;
    };

    static constexpr std::chrono::milliseconds orientationSettle{1500};

    // `pasteboard` gives the text Paste as Typing types (none: nothing on it).
    DeviceCommands(Uses uses, std::shared_ptr<Pasteboard> pasteboard);

    // --- Hardware buttons and the picture -------------------------------------------------------
    bool canPress(HardwareButton button) const;
    void press(HardwareButton button);
    void press(HardwareButton button, const std::string& id);
    // The selected live device's picture; BackendFailure unavailable "No device is connected." without one.
    boost::asio::awaitable<RasterImage> currentScreenshot();
    void pasteAsTyping();

    // --- Orientation ----------------------------------------------------------------------------
    ModelField<std::map<std::string, ControlOrientation>, DeviceCommands> orientations;
    Clock::TimePoint lastOrientationCommand{}; // the distant past at start
    // The key popped-out window's device, when it shows another live device than the selected one.
    std::optional<std::string> poppedOutKeyID() const;
    bool canRotate() const;
    void setOrientation(ControlOrientation orientation);
    void setOrientation(ControlOrientation orientation, const std::string& windowID);
    void rotate(bool clockwise);
    ControlOrientation currentOrientation() const;
    ControlOrientation windowOrientation(const std::string& id) const;
    // The reported orientation when it agrees with the picture's shape, else the shape's own.
    static ControlOrientation inferOrientation(bool wide, std::optional<ControlOrientation> reported);
    static ControlOrientation rotated(ControlOrientation from, bool clockwise);

    // --- Shake, inspection, system gestures, the device's own reconnect -------------------------
    bool canShake() const;
    void shake();
    void toggleInspect();
    // The system gestures offered per kind (none for an iPhone).
    static const std::vector<std::string_view>& systemGestures(DeviceKind kind);
    bool canPerformSystemGesture(std::string_view gesture) const;
    void performSystemGesture(std::string gesture);
    bool canReconnect() const;
    void reconnectCurrent();

private:
    std::optional<std::string> frontID() const;
    boost::asio::awaitable<void> orientWindow(std::shared_ptr<DeviceController> controller,
                                              ControlOrientation orientation, std::string id);
    boost::asio::awaitable<void> runUtility(std::shared_ptr<DeviceUtilityController> utilities,
                                            std::string name, JSONObject arguments);

    Uses uses_;
    std::shared_ptr<Pasteboard> pasteboard_;
};

} // namespace obrisk
