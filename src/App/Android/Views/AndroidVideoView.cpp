#include "App/Android/Views/AndroidVideoView.h"

#include "App/Kit/RepaintRequest.h"
#include "App/Studio/RendererTap.h"
#include "App/Studio/SurfaceTap.h"
#include "Devices/Android/Stream/AgentFrameDecoder.h"

#include <QPainter>
#include <QWindow>

#include <cmath>
#include <mutex>

namespace obrisk {

namespace androidVideoViewDetail {

std::shared_ptr<PixelFrame> pixelFrame(const DecodedPicture& picture) {
    RasterImage image = picture.image();
    auto frame = std::make_shared<PixelFrame>();
    frame->width = image.width;
    frame->height = image.height;
    frame->bytesPerRow = image.bytesPerRow;
    frame->pixels = std::move(image.pixels);
    return frame;
}

// A decoded picture as the tap takes it: its pixels, stamped with the host clock.
EncodedSample tapSample(const DecodedPicture& picture) {
    EncodedSample sample;
    sample.picture = pixelFrame(picture);
    sample.presentationTime = SurfaceTap::hostTime(Clock::live());
    return sample;
}

} // namespace androidVideoViewDetail

// Lives as long as the reader holds it; knows its view only while the view exists.
class AndroidVideoView::Surface final : public AgentVideoDisplay {
public:
    explicit Surface(AndroidVideoView* view) : repaint_(view) { }

    void show(const std::shared_ptr<const DecodedPicture>& picture) override {
        // Studio takes the picture just before it is queued for display, once its tap is on; the
        // pixels are copied out only while a recording takes them.
        if (RendererTap& tap = RendererTap::shared(); tap.isInstalled() && picture && tap.isAttached(this)) {
            tap.offer(androidVideoViewDetail::tapSample(*picture), this);
        }
        QSize target;
        {
            std::lock_guard lock(mutex_);
            source_ = picture;
            target = target_;
        }
        // The view's size may change while the picture is prepared: it is prepared again for the new one.
        for (;;) {
            Prepared done = prepare(picture, target);
            if (done == Prepared::kept) {
                repaint_.ask();
            }
            if (done != Prepared::otherSize) {
                return;
            }
            std::lock_guard lock(mutex_);
            target = target_;
        }
    }

    void flush() override {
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
        return Prepared::kept;
    }

    mutable std::mutex mutex_;
    QImage latest_;
    std::shared_ptr<const DecodedPicture> source_;
    QSize target_;
    RepaintRequest repaint_;
};

AndroidVideoView::AndroidVideoView(QWidget* parent)
    : QWidget(parent), surface_(std::make_shared<Surface>(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setMinimumSize(1, 1);
}

AndroidVideoView::~AndroidVideoView() {
    surface_->detach();
}

std::shared_ptr<AgentVideoDisplay> AndroidVideoView::display() const {
    return surface_;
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

std::shared_ptr<const PixelFrame> AndroidVideoView::currentPicture() const {
    std::shared_ptr<const DecodedPicture> source = surface_->source();
    if (!source) {
        return nullptr;
    }
    std::shared_ptr<PixelFrame> frame = androidVideoViewDetail::pixelFrame(*source);
    return frame->pixels.empty() ? nullptr : frame;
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
    bezel_.paintBeneath(painter, screen, cornerRadius());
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
