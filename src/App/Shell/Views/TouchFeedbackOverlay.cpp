#include "App/Shell/Views/TouchFeedbackOverlay.h"

#include "App/Kit/ShellStyle.h"
#include "App/Stage/TouchMarks.h"

#include <QEvent>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace obrisk {

namespace touchoverlay_detail {

// The marks' one shadow: black at 28 % of the mark's opacity, a point below it, blurred 6 points.
constexpr double shadowOpacity = 0.28;
constexpr double shadowDrop = 1;
constexpr double shadowBlur = 6;
// How far past the trail and ring the blurred shadow still shows.
constexpr double shadowReach = 10;

// Three passes of a running box average along one direction of an alpha image, which together come
// close to a Gaussian blur.
void boxBlurAlpha(QImage& alpha, int radius, bool vertical) {
    const int width = alpha.width();
    const int height = alpha.height();
    const int lines = vertical ? width : height;
    const int length = vertical ? height : width;
    std::vector<int> line(static_cast<std::size_t>(length));
    const int span = 2 * radius + 1;
    for (int pass = 0; pass < 3; ++pass) {
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> uchar& { return vertical ? alpha.scanLine(i)[l] : alpha.scanLine(l)[i]; };
            for (int i = 0; i < length; ++i) {
                line[static_cast<std::size_t>(i)] = at(i);
            }
            int sum = 0;
            for (int i = -radius; i <= radius; ++i) {
                sum += i >= 0 && i < length ? line[static_cast<std::size_t>(i)] : 0;
            }
            for (int i = 0; i < length; ++i) {
                at(i) = static_cast<uchar>(sum / span);
                int leaving = i - radius;
                int coming = i + radius + 1;
                sum -= leaving >= 0 ? line[static_cast<std::size_t>(leaving)] : 0;
                sum += coming < length ? line[static_cast<std::size_t>(coming)] : 0;
            }
        }
    }
}

// The soft black shadow of what `layer` shows, at `opacity`, blurred by `blur` pixels.
QImage shadowOf(const QImage& layer, double opacity, double blur) {
    QImage alpha = layer.convertToFormat(QImage::Format_Alpha8);
    // Three box passes of radius r spread like a Gaussian of deviation r; the blur is two deviations.
    const int radius = std::max(1, static_cast<int>(std::lround(blur / 2)));
    boxBlurAlpha(alpha, radius, false);
    boxBlurAlpha(alpha, radius, true);
    QImage shadow(layer.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(layer.devicePixelRatio());
    for (int y = 0; y < shadow.height(); ++y) {
        const uchar* from = alpha.constScanLine(y);
        auto* to = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < shadow.width(); ++x) {
            to[x] = qRgba(0, 0, 0, static_cast<int>(std::lround(from[x] * opacity)));
        }
    }
    return shadow;
}

} // namespace touchoverlay_detail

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
    using namespace touchoverlay_detail;
    QColor accent = ShellStyle::accent();
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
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
        QPointF centre = place(mark->at);
        double d = TouchMarks::diameter * mark->scale;
        QRectF ring(centre.x() - d / 2, centre.y() - d / 2, d, d);
        std::vector<TouchMarks::Segment> trail =
            reducedMotion_ ? std::vector<TouchMarks::Segment>{} : TouchMarks::trail(contact, now);
        // Trail and ring are drawn on a layer of their own, which casts one shadow below them.
        QRectF reach = ring;
        for (const TouchMarks::Segment& segment : trail) {
            for (QPointF end : {place(segment.from), place(segment.to)}) {
                reach |= QRectF(end - QPointF(segment.width / 2, segment.width / 2),
                                QSizeF(segment.width, segment.width));
            }
        }
        reach = reach.adjusted(-shadowReach, -shadowReach, shadowReach, shadowReach).toAlignedRect();
        QImage layer(static_cast<int>(std::ceil(reach.width() * ratio)),
                     static_cast<int>(std::ceil(reach.height() * ratio)),
                     QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            QPainter into(&layer);
            into.setRenderHint(QPainter::Antialiasing);
            into.translate(-reach.topLeft());
            for (const TouchMarks::Segment& segment : trail) {
                QColor stroke = tone;
                stroke.setAlphaF(static_cast<float>(a * segment.strength * 0.35));
                into.setPen(QPen(stroke, segment.width, Qt::SolidLine, Qt::RoundCap));
                into.drawLine(place(segment.from), place(segment.to));
            }
            into.setPen(Qt::NoPen);
            into.setBrush(QColor(255, 255, 255, static_cast<int>(255 * 0.42 * a)));
            into.drawEllipse(ring);
            QColor outline = tone;
            outline.setAlphaF(static_cast<float>((agent ? 0.95 : 0.8) * a));
            into.setPen(QPen(outline, agent ? 1.75 : 1.0));
            into.setBrush(Qt::NoBrush);
            into.drawEllipse(ring.adjusted(0.75, 0.75, -0.75, -0.75));
        }
        painter.drawImage(reach.topLeft() + QPointF(0, shadowDrop),
                          shadowOf(layer, shadowOpacity * a, shadowBlur * ratio));
        painter.drawImage(reach.topLeft(), layer);
    }
    painter.restore();
}

} // namespace obrisk
