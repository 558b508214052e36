#pragma once

// The view that shows a mirrored emulator's frames: the screen layer's surface stretched into the
// framed picture rectangle (FramedPictureView; fitted to the frames' shape once their size is
// known), on black, the device frame drawn beneath.
//
//   auto layer = std::make_shared<ScreenLayer>();        // the frames' surface lands here
//   auto* screen = new EmulatorScreenView(layer, parent);
//   screen->setVideoSize({1080, 2400});                    // upright frame size, main thread
//   screen->setRadiusFraction(0.11);                       // the emulator's measured corners
//
// The stream's reader thread sets the layer's contents and asks for one repaint; frames that arrive
// while a repaint waits are folded into it. A paint reads the surface in place under its read lock
// (no copy). The layer may outlive the view: once the view is gone, new frames ask nothing of it.
// Main thread only, except what the layer's callback does.

#include "App/Kit/FramedPictureView.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace obrisk {

class RepaintRequest;
class ScreenLayer;

class EmulatorScreenView : public FramedPictureView {
public:
    static constexpr double defaultRadiusFraction = 0.13;

    explicit EmulatorScreenView(std::shared_ptr<ScreenLayer> layer, QWidget* parent = nullptr);
    ~EmulatorScreenView() override;

    const std::shared_ptr<ScreenLayer>& screenLayer() const { return layer_; }

    void setFrameSkin(const DeviceFrameSkin& skin);

    // How many repaints drew a frame (tests, benchmarks).
    std::int64_t paintedFrames() const { return painted_.load(); }

protected:
    void paintPicture(QPainter& painter, const QRectF& screen) override;
    void layoutScreen() override;

private:
    std::shared_ptr<ScreenLayer> layer_;
    std::shared_ptr<RepaintRequest> repaint_;
    std::atomic<std::int64_t> painted_{0};
};

} // namespace obrisk
