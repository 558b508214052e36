#pragma once

// The view that shows a streamed phone screen: the picture fitted into the view inset by 7 points
// on every side (the whole inset area before the first hello), its corners rounded by a fraction
// of its shorter side, and the device frame drawn around it.
//
//   auto* view = new AndroidVideoView(parent);
//   reader options: .display = view->display()           // fed on the reader's thread
//   view->setVideoSize({864, 1920});                       // from every hello, main thread
//   view->setRadiusFraction(0.1);                          // from the phone's corner setting
//
// The reader's thread turns each decoded picture into pixels at the size the view shows it (so
// the main thread only draws, never scales or converts) and asks for one repaint; pictures that
// arrive while a repaint waits are folded into it. The display outlives the view safely: once the
// view is gone it drops what it is given. Main thread only, except what the display does.

#include "App/Kit/DeviceFrameChrome.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Platform/Media/EncodedSample.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

namespace obrisk {

class AndroidVideoView : public QWidget {
public:
    static constexpr double defaultRadiusFraction = 0.12;
    static constexpr double bezelInset = 7;

    explicit AndroidVideoView(QWidget* parent = nullptr);
    ~AndroidVideoView() override;

    std::shared_ptr<AgentVideoDisplay> display() const;

    // The stream's size in pixels; empty until the first hello.
    void setVideoSize(QSize size);
    QSize videoSize() const { return videoSize_; }
    void setRadiusFraction(double fraction);
    double radiusFraction() const { return radiusFraction_; }

    // Where the picture is shown, in this view's coordinates; the same rectangle maps pointer
    // positions onto the phone's screen.
    QRectF screenRect() const;
    double cornerRadius() const;
    // Pixels per point the picture is prepared at: the window's, or 2 outside any shown window.
    double contentsScale() const;

    // The identity under which this view offers its pictures to Studio's renderer tap.
    const void* tapIdentity() const { return surface_.get(); }
    // The last decoded picture at its own size, as the tap takes it; none before the first.
    std::shared_ptr<const PixelFrame> currentPicture() const;

    DeviceFrameChrome& bezel() { return bezel_; }
    // The picture drawn by the last repaint and how many repaints drew one (tests, benchmarks).
    QImage shownPicture() const;
    std::int64_t paintedFrames() const { return painted_.load(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Surface;
    void layoutScreen();

    std::shared_ptr<Surface> surface_;
    QSize videoSize_;
    double radiusFraction_ = defaultRadiusFraction;
    DeviceFrameChrome bezel_;
    QImage shown_;
    std::atomic<std::int64_t> painted_{0};
};

} // namespace obrisk
