#pragma once

// A view that shows a device's picture inside its device frame: the screen fitted into the view
// inset by 7 points on every side, its corners rounded by the frame's radius fraction of its
// shorter side, the frame chrome beneath it. Backends that draw frames they receive (a
// simulator's shared screen, a decoded video) show them here; it is a framed screen and, when
// given a channel, a touch input.
//
//   auto* screen = new MirrorScreenView(parent);
//   screen->setPicture(frame);               // a device frame, in device pixels
//
// Main thread only.

#include "App/Kit/DeviceFrameChrome.h"
#include "App/Kit/FramedScreen.h"

#include <QImage>
#include <QWidget>

namespace obrisk {

class MirrorScreenView : public QWidget, public FramedScreen, public TouchInput {
public:
    // Without a fraction of its own the screen's corners are 13 % of its shorter side.
    static constexpr double defaultRadiusFraction = 0.13;

    explicit MirrorScreenView(QWidget* parent = nullptr);

    void setPicture(QImage picture);
    const QImage& picture() const { return picture_; }
    void setTouchFeedback(std::shared_ptr<TouchFeedbackChannel> channel) { channel_ = std::move(channel); }

    // FramedScreen
    void setShowsDeviceFrame(bool shown) override;
    void setFrameSkin(const DeviceFrameSkin& skin) override;
    void setFrameRadiusFraction(std::optional<double> fraction) override;
    std::optional<double> frameRadiusFraction() const override { return radiusFraction_; }
    QRectF screenRect() const override;
    std::optional<ShellSize> videoSize() const override;
    QWidget* screenWidget() override { return this; }
    // TouchInput
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return channel_; }

    bool showsDeviceFrame() const { return showsFrame_; }
    const DeviceFrameChrome& bezel() const { return chrome_; }
    double cornerRadius() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChrome();

    QImage picture_;
    DeviceFrameChrome chrome_;
    bool showsFrame_ = true;
    std::optional<double> radiusFraction_;
    std::shared_ptr<TouchFeedbackChannel> channel_;
};

} // namespace obrisk
