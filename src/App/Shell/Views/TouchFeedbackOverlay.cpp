#include "App/Shell/Views/TouchFeedbackOverlay.h"

#include "App/Kit/ShellStyle.h"
#include "App/Stage/TouchMarks.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace obrisk {

TouchFeedbackOverlay::TouchFeedbackOverlay(std::shared_ptr<TouchFeedbackChannel> channel,
                                           std::function<QRectF()> screenRect, QWidget* parent)
    : QWidget(parent), channel_(std::move(channel)), screenRect_(std::move(screenRect)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    followUp_.setSingleShot(true);
    followUp_.setTimerType(Qt::PreciseTimer);
    followUp_.setInterval(static_cast<int>(std::lround(TouchMarks::followUpInterval * 1000)));
    connect(&followUp_, &QTimer::timeout, this, [this] { refresh(); });
    updateSubscription();
}

TouchFeedbackOverlay::~TouchFeedbackOverlay() {
    subscription_.reset();
}

void TouchFeedbackOverlay::setReducedMotion(bool reduced) {
    if (reduced == reducedMotion_) {
        return;
    }
    reducedMotion_ = reduced;
    refresh();
}

bool TouchFeedbackOverlay::event(QEvent* event) {
    bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show ||
        event->type() == QEvent::Hide) {
        updateSubscription();
    }
    return handled;
}

void TouchFeedbackOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void TouchFeedbackOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refresh();
}

void TouchFeedbackOverlay::updateSubscription() {
    bool placed = parentWidget() != nullptr && window() != nullptr && window() != this;
    if (placed) {
        if (!subscription_) {
            QPointer<TouchFeedbackOverlay> self(this);
            // The channel wakes its observers on the main executor.
            subscription_ = channel_->subscribe([self] {
                if (self) {
                    self->refresh();
                }
            });
        }
        refresh();
        return;
    }
    subscription_.reset();
    followUp_.stop();
    contacts_.clear();
    update();
}

void TouchFeedbackOverlay::refresh() {
    followUp_.stop();
    contacts_ = channel_->snapshot();
    update();
    if (!subscription_ || !isVisibleTo(window()) || !QWidget::isVisible()) {
        return;
    }
    if (TouchMarks::needsFollowUp(contacts_, TouchFeedbackChannel::uptime(), reducedMotion_)) {
        followUp_.start();
    }
}

void TouchFeedbackOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMarks(painter, TouchFeedbackChannel::uptime());
}

void TouchFeedbackOverlay::paintMarks(QPainter& painter, double now) const {
    QRectF r = screenRect_ ? screenRect_() : QRectF();
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) ||
        !std::isfinite(r.height()) || !(r.width() > 0) || !(r.height() > 0)) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(r.intersected(QRectF(rect())));
    QColor accent = ShellStyle::accent();
    auto place = [&r](const TouchFeedbackChannel::Point& p) {
        return QPointF(r.left() + p.x * r.width(), r.top() + p.y * r.height());
    };
    for (const TouchFeedbackChannel::Contact& contact : contacts_) {
        std::optional<TouchMarks::Mark> mark = TouchMarks::mark(contact, now, reducedMotion_);
        if (!mark) {
            continue;
        }
        bool agent = contact.source == TouchFeedbackChannel::Source::agent;
        QColor tone = agent ? accent : QColor(Qt::white);
        double a = mark->opacity;
        // One soft shadow under the trail and the ring.
        QPointF centre = place(mark->at);
        double d = TouchMarks::diameter * mark->scale;
        QRectF ring(centre.x() - d / 2, centre.y() - d / 2, d, d);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(255 * 0.12 * a)));
        painter.drawEllipse(ring.translated(0, 1).adjusted(-2, -2, 2, 2));
        if (!reducedMotion_) {
            for (const TouchMarks::Segment& segment : TouchMarks::trail(contact, now)) {
                QColor stroke = tone;
                stroke.setAlphaF(static_cast<float>(a * segment.strength * 0.35));
                painter.setPen(QPen(stroke, segment.width, Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(place(segment.from), place(segment.to));
            }
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, static_cast<int>(255 * 0.42 * a)));
        painter.drawEllipse(ring);
        QColor outline = tone;
        outline.setAlphaF(static_cast<float>((agent ? 0.95 : 0.8) * a));
        painter.setPen(QPen(outline, agent ? 1.75 : 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    painter.restore();
}

} // namespace obrisk
