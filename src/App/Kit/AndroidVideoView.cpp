#include "App/Kit/AndroidVideoView.h"

#include "App/Kit/RepaintRequest.h"
#include "Devices/Android/Stream/AgentFrameDecoder.h"
#include "Runtime/SerialQueue.h"

#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <mutex>

namespace obrisk {

// Lives as long as the feed's sink or a queued round holds it; knows its view only while the view
// exists. Pictures are prepared on a thread of its own, so the feed's thread (the decoder) hands a
// picture over and goes on at once; a round always takes the newest picture, and pictures that
// arrive while it works fold into the next one.
class AndroidVideoView::Surface final : public std::enable_shared_from_this<Surface> {
public:
    explicit Surface(AndroidVideoView* view) : repaint_(view), queue_("android-picture") { }

    void show(const std::shared_ptr<const DecodedPicture>& picture) {
        {
            std::lock_guard lock(mutex_);
            source_ = picture;
            if (busy_) {
                return;
            }
            busy_ = true;
        }
        queue_.post([self = shared_from_this()] { self->run(); });
    }

    void flush() {
        std::lock_guard lock(mutex_);
        latest_ = QImage();
        source_.reset();
    }

    // Main thread. A picture prepared smaller than the view now shows it would be blown up, blurred,
    // until the phone's screen next changes (the agent sends nothing while it stays the same), so it
    // is prepared again from the decoded picture, once for each size the view grows to.
    void setTarget(QSize size) {
        std::shared_ptr<const DecodedPicture> source;
        QSize prepared;
        {
            std::lock_guard lock(mutex_);
            if (size == target_) {
                return;
            }
            target_ = size;
            source = source_;
            prepared = latest_.size();
        }
        if (source && !size.isEmpty() &&
            (prepared.width() < size.width() || prepared.height() < size.height()) &&
            prepare(source, size) == Prepared::kept) {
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
    enum class Prepared { kept, failed, newerPicture, otherSize };

    // Rounds until the newest picture is prepared at the view's present size.
    void run() {
        for (;;) {
            std::shared_ptr<const DecodedPicture> picture;
            QSize target;
            {
                std::lock_guard lock(mutex_);
                if (!source_ || source_ == preparedFrom_) {
                    busy_ = false;
                    return;
                }
                picture = source_;
                target = target_;
            }
            Prepared done = prepare(picture, target);
            if (done == Prepared::kept) {
                repaint_.ask();
            } else if (done == Prepared::failed) {
                std::lock_guard lock(mutex_);
                // Not tried again until another picture comes.
                preparedFrom_ = picture;
            }
        }
    }

    // Turns the picture into pixels at `target` (its own size when empty) and keeps them as the
    // latest, unless a newer picture or another size came meanwhile.
    Prepared prepare(const std::shared_ptr<const DecodedPicture>& picture, QSize target) {
        QSize size = target.isEmpty() ? QSize(picture->width(), picture->height()) : target;
        auto pixels = std::make_shared<RasterImage>(picture->image(size.width(), size.height()));
        if (!pixels->isValid()) {
            return Prepared::failed;
        }
        // The picture's own bytes, kept alive by the image (BGRA bytes are Qt's 32-bit RGB here).
        QImage image(
            pixels->pixels.data(), pixels->width, pixels->height, static_cast<qsizetype>(pixels->bytesPerRow),
            QImage::Format_RGB32, [](void* held) { delete static_cast<std::shared_ptr<RasterImage>*>(held); },
            new std::shared_ptr<RasterImage>(pixels));
        std::lock_guard lock(mutex_);
        if (source_ != picture) {
            return Prepared::newerPicture;
        }
        if (target_ != target) {
            return Prepared::otherSize;
        }
        latest_ = std::move(image);
        preparedFrom_ = picture;
        return Prepared::kept;
    }

    mutable std::mutex mutex_;
    QImage latest_;
    std::shared_ptr<const DecodedPicture> source_;
    // The picture `latest_` shows (or that failed to prepare).
    std::shared_ptr<const DecodedPicture> preparedFrom_;
    bool busy_ = false;
    QSize target_;
    RepaintRequest repaint_;
    SerialQueue queue_;
};

AndroidVideoView::AndroidVideoView(QWidget* parent)
    : QWidget(parent), surface_(std::make_shared<Surface>(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setMinimumSize(1, 1);
}

AndroidVideoView::~AndroidVideoView() {
    // No picture reaches the surface once this returns.
    watching_.reset();
    surface_->detach();
}

void AndroidVideoView::watch(std::shared_ptr<FrameFeed> feed, Watching how) {
    watching_.reset();
    if (!feed) {
        return;
    }
    AndroidVideoView* view = this;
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

void AndroidVideoView::flush() {
    surface_->flush();
}

void AndroidVideoView::setVideoSize(QSize size) {
    if (size == videoSize_) {
        return;
    }
    videoSize_ = size;
    layoutScreen();
    update();
}

void AndroidVideoView::setRadiusFraction(double fraction) {
    radiusFraction_ = fraction;
    layoutScreen();
    update();
}

QRectF AndroidVideoView::screenRect() const {
    return DeviceFrameChrome::screenRect(videoSize_, size());
}

double AndroidVideoView::cornerRadius() const {
    QRectF screen = screenRect();
    return std::min(screen.width(), screen.height()) * radiusFraction_;
}

double AndroidVideoView::contentsScale() const {
    QWindow* window = this->window()->windowHandle();
    return window && isVisible() ? window->devicePixelRatio() : 2.0;
}

QImage AndroidVideoView::shownPicture() const {
    return shown_;
}

void AndroidVideoView::layoutScreen() {
    QRectF screen = screenRect();
    if (screen.isEmpty()) {
        surface_->setTarget({});
        return;
    }
    bezel_.update(screen, cornerRadius());
    double scale = contentsScale();
    surface_->setTarget(QSize(static_cast<int>(std::lround(screen.width() * scale)),
                              static_cast<int>(std::lround(screen.height() * scale))));
}

void AndroidVideoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutScreen();
}

void AndroidVideoView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutScreen(); // a shown window brings its own pixel density
}

void AndroidVideoView::paintEvent(QPaintEvent*) {
    QRectF screen = screenRect();
    if (screen.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bezel_.paintCached(painter, size());
    QPainterPath clip;
    clip.addRoundedRect(screen, cornerRadius(), cornerRadius());
    painter.setClipPath(clip);
    shown_ = surface_->latest();
    if (shown_.isNull()) {
        painter.fillRect(screen, Qt::black);
        return;
    }
    // Prepared at this size on the reader's thread; a picture from before a resize is scaled once.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(screen, shown_);
    painted_.fetch_add(1);
}

} // namespace obrisk
