#pragma once

// What the views that draw a streamed device picture share: the picture fitted into the view inset
// by 7 points on every side (the whole inset area until its size is known), its corners rounded by
// a fraction of its shorter side, and the device frame around it. Each view paints the frame and its
// own kind of picture into that rectangle, and keeps what it draws in line with it in layoutScreen.
// Each tells where its picture is as a device screen view, so Studio records what it shows, and the
// presses on it, whatever the device kind.
//
//   class StreamVideoView : public FramedPictureView { ... void layoutScreen() override; };
//   view->setVideoSize({864, 1920});        // the stream's size in pixels, main thread
//   view->setRadiusFraction(0.1);           // the device's corners
//
// Main thread only.

#include "App/Kit/DeviceFrameChrome.h"
#include "App/Kit/DeviceScreenView.h"

#include <QRectF>
#include <QSize>
#include <QWidget>

class QPainter;

namespace obrisk {

class FramedPictureView : public QWidget, public DeviceScreenView {
public:
    // The picture's size in pixels; empty until the device tells it.
    void setVideoSize(QSize size);
    QSize videoSize() const { return videoSize_; }
    void setRadiusFraction(double fraction);
    double radiusFraction() const { return radiusFraction_; }
    void setShowsDeviceFrame(bool shown);

    // Where the picture is shown, in this view's coordinates; the same rectangle maps pointer
    // positions onto the device's screen.
    QRectF screenRect() const;
    double cornerRadius() const;
    DeviceFrameChrome& bezel() { return bezel_; }

    // DeviceScreenView
    QRectF pictureRect() const override { return screenRect(); }
    QSizeF pictureSize() const override { return videoSize(); }

protected:
    FramedPictureView(double radiusFraction, QWidget* parent);

    // Follows a new picture rectangle or corner radius (the frame, and what the view prepares to draw).
    virtual void layoutScreen() = 0;
    // Paints the frame and the picture, `screen` being the picture's rectangle; a view too small for
    // one paints nothing.
    virtual void paintPicture(QPainter& painter, const QRectF& screen) = 0;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize videoSize_;
    double radiusFraction_;
    DeviceFrameChrome bezel_;
};

} // namespace obrisk
