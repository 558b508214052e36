#include "App/Kit/StreamVideoView.h"

#include "App/Kit/RepaintRequest.h"
#include "Devices/Stream/DecodedPicture.h"
#include "Runtime/SerialQueue.h"

#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <mutex>

namespace obrisk {

// Lives as long as the feed's sink or a queued round holds it; knows its view only while the view
// exists. Pictures are prepared on threads of its own, so the feed's thread (the decoder) hands a
// picture over and goes on at once; a round always takes the newest picture, and pictures that
// arrive while every thread works fold into the next round. A picture that comes while one is being
// prepared starts on the other thread instead of waiting behind it, and one prepared while a newer
// came is still shown unless something newer is shown already: when preparing takes longer than
// pictures take to come, as on a busy machine, the screen keeps showing what is newest.
class StreamVideoView::Surface final : public std::enable_shared_from_this<Surface> {
public:
    explicit Surface(StreamVideoView* view)
        : repaint_(view), queues_{SerialQueue("stream-picture"), SerialQueue("stream-picture")} { }

    void show(const std::shared_ptr<const DecodedPicture>& picture) {
        std::size_t idle = rounds;
        {
            std::lock_guard lock(mutex_);
            source_ = picture;
            sourceNumber_ = ++numbered_;
            for (std::size_t round = 0; round < rounds && idle == rounds; ++round) {
                if (!busy_[round]) {
                    idle = round;
                }
            }
            if (idle == rounds) {
                return;
            }
            busy_[idle] = true;
        }
        queues_[idle].post([self = shared_from_this(), idle] { self->run(idle); });
    }

    // Returns once every picture shown so far is prepared (or passed over for a newer one), so every
    // repaint they ask for is asked: the rounds post nothing themselves, so both queues are drained.
    void waitUntilPrepared() {
        for (SerialQueue& queue : queues_) {
            queue.sync([] {});
        }
    }

    void flush() {
        std::lock_guard lock(mutex_);
        latest_ = QImage();
        source_.reset();
        // Nothing numbered before this is shown any more.
        latestNumber_ = ++numbered_;
    }

    // Main thread. A picture prepared smaller than the view now shows it would be blown up, blurred,
    // until the phone's screen next changes (the agent sends nothing while it stays the same), so it
    // is prepared again from the decoded picture, once for each size the view grows to.
    void setTarget(QSize size, double scale) {
        std::shared_ptr<const DecodedPicture> source;
        std::uint64_t number = 0;
        QSize prepared;
        {
            std::lock_guard lock(mutex_);
            if (size == target_ && scale == scale_) {
                return;
            }
            target_ = size;
            scale_ = scale;
            source = source_;
            number = sourceNumber_;
            prepared = latest_.size();
        }
        if (source && !size.isEmpty() &&
            (prepared.width() < size.width() || prepared.height() < size.height()) &&
            prepare(source, number, size, scale) == Prepared::kept) {
            repaint_.ask();
        }
    }

    QImage latest() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }

    std::shared_ptr<const DecodedPicture> source() const {
        std::lock_guard lock(mutex_);
        return source_;
    }

    void detach() { repaint_.detach(); }

private:
    enum class Prepared { kept, failed, older, otherSize };

    // Rounds on thread `round` until no picture newer than those taken waits.
    void run(std::size_t round) {
        for (;;) {
            std::shared_ptr<const DecodedPicture> picture;
            std::uint64_t number = 0;
            QSize target;
            double scale = 1;
            {
                std::lock_guard lock(mutex_);
                if (!source_ || sourceNumber_ <= takenNumber_) {
                    busy_[round] = false;
                    return;
                }
                picture = source_;
                number = takenNumber_ = sourceNumber_;
                target = target_;
                scale = scale_;
            }
            // A failed picture is not tried again until another comes.
            Prepared done = prepare(picture, number, target, scale);
            if (done == Prepared::kept) {
                repaint_.ask();
            } else if (done == Prepared::otherSize) {
                std::lock_guard lock(mutex_);
                // Taken again at the new size, unless a newer picture is taken already.
                if (takenNumber_ == number) {
                    --takenNumber_;
                }
            }
        }
    }

    // Turns picture `number` into pixels at `target` (its own size when empty), `scale` pixels to a
    // point, and keeps them as the latest, unless what is kept meanwhile is newer (or the stream began
    // anew) or the size changed.
    Prepared prepare(const std::shared_ptr<const DecodedPicture>& picture, std::uint64_t number, QSize target,
                     double scale) {
        QSize size = target.isEmpty() ? QSize(picture->width(), picture->height()) : target;
        // At an even width: the conversion to pixels takes several times as long for an odd one,
        // and the paint fits the picture to the rectangle either way.
        size.setWidth(size.width() + size.width() % 2);
        auto pixels = std::make_shared<RasterImage>(picture->image(size.width(), size.height()));
        if (!pixels->isValid()) {
            return Prepared::failed;
        }
        // The picture's own bytes, kept alive by the image (BGRA bytes are Qt's 32-bit RGB here).
        QImage image(
            pixels->pixels.data(), pixels->width, pixels->height, static_cast<qsizetype>(pixels->bytesPerRow),
            QImage::Format_RGB32, [](void* held) { delete static_cast<std::shared_ptr<RasterImage>*>(held); },
            new std::shared_ptr<RasterImage>(pixels));
        // Shown at `scale` pixels per point, so a paint copies it pixel for pixel.
        image.setDevicePixelRatio(target.isEmpty() ? 1.0 : scale);
        std::lock_guard lock(mutex_);
        if (number < latestNumber_) {
            return Prepared::older;
        }
        if (target_ != target) {
            return Prepared::otherSize;
        }
        latest_ = std::move(image);
        latestNumber_ = number;
        return Prepared::kept;
    }

    mutable std::mutex mutex_;
    QImage latest_;
    std::shared_ptr<const DecodedPicture> source_;
    // Pictures and flushes are numbered in the order they came: `latest_` shows number
    // `latestNumber_` (a flush's number once it cleared it), the source is number `sourceNumber_`,
    // and the newest a round took to prepare is number `takenNumber_`.
    std::uint64_t numbered_ = 0;
    std::uint64_t sourceNumber_ = 0;
    std::uint64_t latestNumber_ = 0;
    std::uint64_t takenNumber_ = 0;
    QSize target_;
    double scale_ = 1; // pixels per point of the target
    RepaintRequest repaint_;
    // Two rounds: one preparing while the other takes the picture that came meanwhile.
    static constexpr std::size_t rounds = 2;
    bool busy_[rounds] = {false, false};
    SerialQueue queues_[rounds];
};

StreamVideoView::StreamVideoView(QWidget* parent)
    : FramedPictureView(defaultRadiusFraction, parent), surface_(std::make_shared<Surface>(this)) { }

StreamVideoView::~StreamVideoView() {
    // No picture reaches the surface once this returns.
    watching_.reset();
    surface_->detach();
}

void StreamVideoView::watch(std::shared_ptr<FrameFeed> feed, Watching how) {
    watching_.reset();
    if (!feed) {
        return;
    }
    StreamVideoView* view = this;
    // The size last handed to the main thread, so a stream of same-sized pictures posts nothing.
    auto shownSize = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto sink = [surface = surface_, view, shownSize, how](const DeviceFrame& frame) {
        auto* held = std::get_if<std::shared_ptr<const DecodedFrame>>(&frame.picture);
        auto picture = held ? std::dynamic_pointer_cast<const DecodedPicture>(*held) : nullptr;
        if (!picture) {
            return;
        }
        if (how.sizeFromPictures) {
            const QSize size(picture->width(), picture->height());
            const std::uint64_t packed =
                (std::uint64_t(std::uint32_t(size.width())) << 32) | std::uint32_t(size.height());
            if (shownSize->exchange(packed) != packed) {
                // The view lives until this subscription has ended; a queued call to a view deleted
                // since is dropped by the toolkit.
                QMetaObject::invokeMethod(
                    view, [view, size] { view->setVideoSize(size); }, Qt::QueuedConnection);
            }
        }
        surface->show(picture);
    };
    FrameCleared cleared;
    if (how.forgetsOnClear) {
        cleared = [surface = surface_] { surface->flush(); };
    }
    watching_ = feed->subscribe(std::move(sink), std::move(cleared));
}

void StreamVideoView::flush() {
    surface_->flush();
}

double StreamVideoView::contentsScale() const {
    QWindow* window = this->window()->windowHandle();
    return window && isVisible() ? window->devicePixelRatio() : 2.0;
}

QImage StreamVideoView::shownPicture() const {
    return shown_;
}

void StreamVideoView::waitUntilPrepared() const {
    surface_->waitUntilPrepared();
}

void StreamVideoView::layoutScreen() {
    QRectF screen = screenRect();
    if (screen.isEmpty()) {
        surface_->setTarget({}, 1);
        return;
    }
    bezel().update(screen, cornerRadius());
    double scale = contentsScale();
    surface_->setTarget(QSize(static_cast<int>(std::lround(screen.width() * scale)),
                              static_cast<int>(std::lround(screen.height() * scale))),
                        scale);
}

void StreamVideoView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutScreen(); // a shown window brings its own pixel density
}

void StreamVideoView::paintPicture(QPainter& painter, const QRectF& screen) {
    bezel().paintCached(painter, size());
    QPainterPath clip;
    clip.addRoundedRect(screen, cornerRadius(), cornerRadius());
    painter.setClipPath(clip);
    shown_ = surface_->latest();
    if (shown_.isNull()) {
        painter.fillRect(screen, Qt::black);
        return;
    }
    // Prepared at this size on the reader's thread (to the pixel, its width made even), so it is
    // copied from a whole pixel on, its last part past the rectangle clipped, rather than resampled;
    // a picture from before a resize is scaled once.
    const double scale = shown_.devicePixelRatio();
    const QSizeF pixels = screen.size() * scale;
    if (painter.device() && painter.device()->devicePixelRatioF() == scale &&
        std::abs(shown_.width() - pixels.width()) < 2 && std::abs(shown_.height() - pixels.height()) < 1) {
        painter.drawImage(
            QPointF(std::round(screen.x() * scale) / scale, std::round(screen.y() * scale) / scale), shown_);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(screen, shown_);
    }
    painted_.fetch_add(1);
}

} // namespace obrisk
