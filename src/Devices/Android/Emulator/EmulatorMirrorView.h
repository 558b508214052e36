#pragma once

// The picture of a mirrored emulator and the person's input on it, as its backend drives them and the
// edge follower reads them: the Qt views in the app, a headless stand-in elsewhere.
//
//   auto view = std::make_shared<HeadlessEmulatorView>();
//   view->setVideoSize({1080, 2400});
//   int edge = view->wantedEdge({1080, 2400});        // the panel's long side without a window

#include "Devices/Android/Emulator/EmulatorFingers.h"
#include "Devices/Contract/DeviceBackend.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace obrisk {

class ScreenLayer;

// The picture of the emulator and the person's input on it, as the backend drives them: the Qt
// views in the app, a headless stand-in elsewhere. Main thread only.
class EmulatorMirrorView : public DeviceSurface {
public:
    // Where the frames are shown.
    virtual std::shared_ptr<ScreenLayer> screenLayer() = 0;
    // What the person's input sends through (the backend sets its senders, keys and helper).
    virtual EmulatorViewInput& input() = 0;
    virtual void setVideoSize(PictureSize size) = 0;
    virtual void setRadiusFraction(double fraction) = 0;
    // Dims the picture while the mirror reconnects.
    virtual void setReconnecting(bool reconnecting) = 0;
    // Ends a drag, scroll, touch or pinch in progress.
    virtual void releaseTouches() = 0;
    // Whether the person holds a touch on the picture now.
    virtual bool touching() const = 0;
    virtual void focusInput() = 0;
    // The frame edge worth streaming for the picture as shown: the panel's long side, or less.
    virtual int wantedEdge(std::pair<int, int> panel) const = 0;
    // Runs after each change of the picture's size or pixel density; empty: nobody watches.
    virtual void setOnResize(std::function<void()> onResize) = 0;
};

// The mirror's picture without a window.
class HeadlessEmulatorView final : public EmulatorMirrorView {
public:
    HeadlessEmulatorView();
    std::shared_ptr<ScreenLayer> screenLayer() override { return layer_; }
    EmulatorViewInput& input() override { return input_; }
    void setVideoSize(PictureSize size) override { videoSize_ = size; }
    std::optional<PictureSize> videoSize() const override { return videoSize_; }
    void setRadiusFraction(double fraction) override { radiusFraction_ = fraction; }
    double radiusFraction() const { return radiusFraction_; }
    void setReconnecting(bool reconnecting) override { reconnecting_ = reconnecting; }
    bool reconnecting() const { return reconnecting_; }
    void releaseTouches() override { }
    bool touching() const override { return false; }
    void focusInput() override { }
    int wantedEdge(std::pair<int, int> panel) const override { return std::max(panel.first, panel.second); }
    void setOnResize(std::function<void()>) override { }

private:
    std::shared_ptr<ScreenLayer> layer_;
    EmulatorViewInput input_;
    std::optional<PictureSize> videoSize_;
    double radiusFraction_ = 0;
    bool reconnecting_ = false;
};

} // namespace obrisk
