#pragma once

// Where a device's picture is inside the view that shows it, as Studio needs it to record: the
// picture's pixel size (read afresh at each call) and the person's mouse presses on it as screen
// fractions. The pictures themselves come from the backend's sinks, not from the view. The windows'
// side finds one in a device view; this side stays free of the toolkit.
//
//   std::optional<LocatedScreen> screen = locate(model.currentSurface());
//   Subscription watching = screen->watchPointer([](const PointerEvent& event) { ... });

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Runtime/Observable.h"

#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

// One left-button event of the app, told about while it is delivered (it is never consumed).
struct PointerEvent {
    enum class Phase : std::uint8_t { down, dragged, up };
    Phase phase = Phase::down;
    // Where it is on the screen; none outside the picture.
    std::optional<UnitPoint> inside;
    // The same place clamped into the picture.
    UnitPoint clamped;
};

struct LocatedScreen {
    std::function<PictureSize()> videoSize;
    // Watches the app's left-button events until the subscription ends.
    std::function<Subscription(std::function<void(const PointerEvent&)>)> watchPointer;
};

// Finds the screen in the view presenting a device; none when it shows no picture Studio can tap.
using ScreenLocator = std::function<std::optional<LocatedScreen>(const std::shared_ptr<DeviceSurface>&)>;

} // namespace obrisk
