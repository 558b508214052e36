#pragma once

// What a device view that draws a device's picture tells about it, for whoever follows the picture
// on the window without knowing the device kind (Studio's recording and its pointer marks): where
// the picture lies in the view and its size in pixels. The simulator's screen view and the framed
// views of streamed pictures (the phones' video view, the emulator's screen view) implement it;
// found with dynamic_cast on a widget.
//
//   if (auto* screen = dynamic_cast<DeviceScreenView*>(widget)) rect = screen->pictureRect();
//
// Main thread only.

#include <QRectF>
#include <QSizeF>

namespace obrisk {

class DeviceScreenView {
public:
    virtual ~DeviceScreenView() = default;
    // Where the picture is shown, in the view's coordinates; empty while there is none.
    virtual QRectF pictureRect() const = 0;
    // The picture's size in pixels; empty until the device told it.
    virtual QSizeF pictureSize() const = 0;
};

} // namespace obrisk
