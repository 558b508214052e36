#pragma once

// The view in a device window that shows one simulator's screen: the shared frame surface painted
// into the picture rectangle (7 points inside the view, fitted to the picture), turned to the
// simulator's orientation, with rounded corners and the device frame around it.
//
//   SimScreenView view;
//   framebuffer options: .showSurface = [&](auto surface) { view.setSurface(surface); },
//                        .countFrame = [&] { view.frameArrived(); }           // any thread
//   view.setPanelSize({1170, 2532});          // main thread; the framebuffer's size callback
//   view.setOrientation(ControlOrientation::landscapeLeft);
//
// Each new frame is scaled to the size it is shown at on the view's own painter thread, under the
// surface's read lock, so the main thread only draws a picture of its own size and never waits for a
// scale; the painter works on the newest frame only, and frames that arrive while it is busy fold
// into its next round. Until a picture of the shown size is ready (the first frame, a resize, a
// turn) the paint reads the surface itself. Main thread only, except setSurface and frameArrived.

#include "App/Kit/DeviceFrameChrome.h"
#include "App/Kit/DeviceScreenView.h"
#include "Devices/Simulator/Screen/SimScreenLayout.h"
#include "Platform/Simulator/SimPlatform.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace obrisk {

class SimScreenView : public QWidget, public DeviceScreenView {
public:
    // The surface the screen layer shows: set from the frames' thread, read by the paint.
    class Layer {
    public:
        std::shared_ptr<SimSurface> contents() const {
            std::lock_guard lock(mutex_);
            return surface_;
        }
        void setContents(std::shared_ptr<SimSurface> surface) {
            std::lock_guard lock(mutex_);
            surface_ = std::move(surface);
        }

    private:
        mutable std::mutex mutex_;
        std::shared_ptr<SimSurface> surface_;
    };

    explicit SimScreenView(QWidget* parent = nullptr);
    ~SimScreenView() override;

    // Any thread: the surface the frames arrive in, and the news of a new frame in it.
    void setSurface(std::shared_ptr<SimSurface> surface);
    void frameArrived();
    const std::shared_ptr<Layer>& screenLayer() const { return layer_; }

    void setPanelSize(SimSize size);
    SimSize panelSize() const { return panel_; }
    void setOrientation(ControlOrientation orientation);
    ControlOrientation orientation() const { return orientation_; }
    void setFrameRadiusFraction(std::optional<double> fraction);
    std::optional<double> frameRadiusFraction() const { return radiusFraction_; }
    void setShowsDeviceFrame(bool shows);
    DeviceFrameChrome& bezel() { return bezel_; }

    // The picture's size as the person sees it.
    SimSize videoSize() const { return SimScreenLayout::videoSize(panel_, orientation_); }
    // The rectangle the picture is shown in, in this view's coordinates.
    SimScreenLayout currentLayout() const;
    // DeviceScreenView
    QRectF pictureRect() const override;
    QSizeF pictureSize() const override;
    // Frames painted so far (the benchmark's and tests' measure).
    std::int64_t paintedFrames() const { return painted_.load(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Painter;
    void paintBezel(QPainter& painter, const QRectF& shown, double radius);

    std::shared_ptr<Layer> layer_ = std::make_shared<Layer>();
    std::shared_ptr<Painter> painter_;
    std::atomic<std::int64_t> painted_{0};
    SimSize panel_;
    ControlOrientation orientation_ = ControlOrientation::portrait;
    std::optional<double> radiusFraction_;
    bool showsDeviceFrame_ = true;
    DeviceFrameChrome bezel_;
};

} // namespace obrisk
