#pragma once

// Where a device's picture is inside the view that shows it, as Studio needs it to record: the
// picture's pixel size (read afresh at each call) and the person's mouse presses on it as screen
// fractions. The frames come from the backend's frame feed (a simulator's shared surface), or, when
// the view hands its pictures to the renderer tap (a streamed phone), from the tap under the view's
// identity. The windows' side finds one in a device view; this side stays free of the toolkit.
//
//   std::optional<LocatedScreen> screen = locate(model.currentSurface());
//   Subscription watching = screen->watchPointer([](const PointerEvent& event) { ... });

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Platform/Media/EncodedSample.h"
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
    // Set when the view offers its pictures to the renderer tap under this identity.
    const void* renderer = nullptr;
    // The picture such a view shows now (none before its first): a phone sends nothing while its
    // screen stays the same, so a recording starts from it rather than wait for a change.
    std::function<std::shared_ptr<const PixelFrame>()> currentPicture;
};

// Finds the screen in the view presenting a device; none when it shows no picture Studio can tap.
using ScreenLocator = std::function<std::optional<LocatedScreen>(const std::shared_ptr<DeviceSurface>&)>;

} // namespace obrisk
