#pragma once

// Draws the contacts of a show-touches channel over a mirrored screen: a translucent ring at each
// finger's newest position that shrinks a little while pressed and swells and fades when lifted,
// with a short fading trail; agent touches in the accent colour, the person's in white. It takes no
// clicks: every mouse event reaches the screen beneath.
//
//   auto* overlay = new TouchFeedbackOverlay(channel, [mount] { return screenRect(mount); }, mount);
//
// It listens to the channel while it sits in a window, refreshes once per change and then at 60
// per second only while a mark still moves or fades. Main thread only.

#include "Devices/Contract/TouchFeedbackChannel.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

class TouchFeedbackOverlay : public QWidget {
public:
    TouchFeedbackOverlay(std::shared_ptr<TouchFeedbackChannel> channel, std::function<QRectF()> screenRect,
                         QWidget* parent = nullptr);
    ~TouchFeedbackOverlay() override;

    bool reducedMotion() const { return reducedMotion_; }
    // A different value refreshes at once.
    void setReducedMotion(bool reduced);
    const std::vector<TouchFeedbackChannel::Contact>& contacts() const { return contacts_; }
    bool isSubscribed() const { return subscription_.has_value(); }
    bool hasFollowUp() const { return followUp_.isActive(); }
    // Takes a new snapshot and schedules the next refresh when something still animates.
    void refresh();
    // Paints at a given time (seconds on the channel's clock); the paint event uses the clock now.
    void paintMarks(QPainter& painter, double now) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updateSubscription();

    std::shared_ptr<TouchFeedbackChannel> channel_;
    std::function<QRectF()> screenRect_;
    std::optional<Subscription> subscription_;
    std::vector<TouchFeedbackChannel::Contact> contacts_;
    QTimer followUp_;
    bool reducedMotion_ = false;
};

} // namespace obrisk
