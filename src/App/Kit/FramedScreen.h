#pragma once

// What the shell asks of the views that show a device picture and take its input, wherever they
// sit inside a backend's surface:
// - a framed screen takes the device-frame settings (bezel shown, skin, screen corner fraction) and
//   tells where its screen lies and how large its picture is;
// - a touch input carries the device's show-touches channel.
// The surface host finds them by walking the surface's view tree (depth first).
//
//   for (FramedScreen* screen : framedScreens(surface)) { screen->setShowsDeviceFrame(true); }
//
// Main thread only.

#include "App/Kit/Look/DeviceFrameSkin.h"
#include "Devices/Contract/ShellGeometry.h"

#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace obrisk {

class TouchFeedbackChannel;

class FramedScreen {
public:
    virtual ~FramedScreen() = default;
    virtual void setShowsDeviceFrame(bool shown) = 0;
    virtual void setFrameSkin(const DeviceFrameSkin& skin) = 0;
    // False for screens without a corner setting of their own (the emulator's stream).
    virtual bool takesFrameRadius() const { return true; }
    // A change asks for a new layout.
    virtual void setFrameRadiusFraction(std::optional<double> fraction) = 0;
    virtual std::optional<double> frameRadiusFraction() const = 0;
    // Where the device screen lies, in this view's coordinates.
    virtual QRectF screenRect() const = 0;
    // The size of the picture it shows, when it shows one.
    virtual std::optional<ShellSize> videoSize() const = 0;
    virtual QWidget* screenWidget() = 0;
};

class TouchInput {
public:
    virtual ~TouchInput() = default;
    virtual std::shared_ptr<TouchFeedbackChannel> touchFeedback() const = 0;
};

// Every framed screen in the tree, the root first, then depth first.
std::vector<FramedScreen*> framedScreens(QWidget* root);
// The first framed screen, for the picture's size and the touch overlay's screen rectangle.
FramedScreen* firstFramedScreen(QWidget* root);
// The channel of the first touch input in the tree.
std::shared_ptr<TouchFeedbackChannel> touchFeedbackIn(QWidget* root);

} // namespace obrisk
