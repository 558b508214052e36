#pragma once

// The view that shows a streamed phone screen of decoded pictures, framed as every streamed picture
// is (FramedPictureView): until the first hello the picture takes the whole inset area.
//
//   auto* view = new StreamVideoView(parent);
//   view->watch(backend->frameFeed());                     // fed on the backend's video thread
//   view->setVideoSize({864, 1920});                       // from every hello, main thread
//   view->setRadiusFraction(0.1);                          // from the phone's corner setting
//
// The feed's thread turns each decoded picture into pixels at the size the view shows it (its width
// rounded up to even; so the main thread only draws, never converts) and asks for one repaint; pictures that
// arrive while a repaint waits are folded into it. The view's subscription ends with the view, and no
// delivery runs past its end. Main thread only, except what the feed's sink does.

#include "App/Kit/FramedPictureView.h"
#include "Devices/Contract/FrameFeed.h"

#include <QImage>
#include <QRectF>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>

namespace obrisk {

// How a video view follows its feed.
struct VideoWatching {
    // The stream's size comes with its pictures rather than from setVideoSize.
    bool sizeFromPictures = false;
    // A cleared feed (a new stream) drops the picture shown.
    bool forgetsOnClear = false;
};

class StreamVideoView : public FramedPictureView {
public:
    static constexpr double defaultRadiusFraction = 0.12;
    static constexpr double bezelInset = 7;

    using Watching = VideoWatching;

    explicit StreamVideoView(QWidget* parent = nullptr);
    ~StreamVideoView() override;

    // Shows the decoded pictures of `feed` from now on, instead of any feed watched before.
    void watch(std::shared_ptr<FrameFeed> feed, Watching how = {});
    // Drops the picture shown and any being prepared (a stream that begins anew); any thread.
    void flush();

    // Pixels per point the picture is prepared at: the window's, or 2 outside any shown window.
    double contentsScale() const;

    // The picture drawn by the last repaint and how many repaints drew one (tests, benchmarks).
    QImage shownPicture() const;
    std::int64_t paintedFrames() const { return painted_.load(); }
    // Waits until every picture shown to the view so far is turned into its pixels (tests).
    void waitUntilPrepared() const;

protected:
    void paintPicture(QPainter& painter, const QRectF& screen) override;
    void showEvent(QShowEvent* event) override;
    void layoutScreen() override;

private:
    class Surface;

    std::shared_ptr<Surface> surface_;
    FrameSubscription watching_;
    QImage shown_;
    std::atomic<std::int64_t> painted_{0};
};

} // namespace obrisk
