#pragma once

// Hosts a live device's surface (the one view its backend draws into) inside a stage or a device
// window: pins it to its own edges, lays the show-touches overlay over it, and pushes the device
// frame settings into every framed screen inside it. One surface exists per live backend; it is
// moved between mounts, never copied, and it sits in the mount that took it last.
//
//   auto* mount = new SurfaceMount(surface, parent);
//   mount->updateFrame(true, DeviceFrameProfile::phone, 0.145);
//   mount->updateTouchFeedback(showsTouches, ReducedMotion::isOn());
//
// Main thread only.

#include "App/Kit/Look/DeviceFrameSkin.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace obrisk {

class TouchFeedbackOverlay;

class SurfaceMount : public QWidget {
public:
    SurfaceMount(QWidget* surface, QWidget* parent = nullptr);
    // Lets go of the surface (without deleting it): the backend owns it.
    ~SurfaceMount() override;

    QWidget* surface() const { return surface_; }
    bool holdsSurface() const;
    // Takes the surface from wherever it is (another mount, or nowhere).
    void mount();
    // Every update: takes back a surface that has no parent, pushes the frame settings, and shows
    // or hides touches.
    void refresh(bool showsDeviceFrame, DeviceFrameProfile profile, std::optional<double> radiusFraction,
                 bool showsTouches, bool reducedMotion);
    TouchFeedbackOverlay* touchOverlay() const { return overlay_; }
    void updateTouchFeedback(bool enabled, bool reducedMotion);

    // Applies the device frame settings to every framed screen inside `view`.
    static void updateFrame(QWidget* view, bool showsDeviceFrame, DeviceFrameProfile profile,
                            std::optional<double> radiusFraction);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRectF overlayScreenRect() const;

    QPointer<QWidget> surface_;
    TouchFeedbackOverlay* overlay_ = nullptr;
};

} // namespace obrisk
