#include "App/Android/Views/AndroidVideoView.h"

#include "App/Shell/Views/RepaintRequest.h"

#include <QPainter>
#include <QWindow>

#include <cmath>
#include <mutex>

namespace obrisk {

// Lives as long as the reader holds it; knows its view only while the view exists.
class AndroidVideoView::Surface final : public AgentVideoDisplay {
public:
    explicit Surface(AndroidVideoView* view) : repaint_(view) { }

    void show(const std::shared_ptr<const DecodedPicture>& picture) override {
        QSize target(targetWidth_.load(), targetHeight_.load());
        if (target.isEmpty()) {
            target = QSize(picture->width(), picture->height());
        }
        auto pixels = std::make_shared<RasterImage>(picture->image(target.width(), target.height()));
        if (!pixels->isValid()) {
            return;
        }
        // The picture's own bytes, kept alive by the image (BGRA bytes are Qt's 32-bit RGB here).
        QImage image(
            pixels->pixels.data(), pixels->width, pixels->height, static_cast<qsizetype>(pixels->bytesPerRow),
            QImage::Format_RGB32, [](void* held) { delete static_cast<std::shared_ptr<RasterImage>*>(held); },
            new std::shared_ptr<RasterImage>(pixels));
        {
            std::lock_guard lock(mutex_);
            latest_ = std::move(image);
        }
        repaint_.ask();
    }

    void flush() override {
        std::lock_guard lock(mutex_);
        latest_ = QImage();
    }

    void setTarget(QSize size) {
        targetWidth_ = size.width();
        targetHeight_ = size.height();
    }

    QImage latest() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }

    void detach() { repaint_.detach(); }

private:
    mutable std::mutex mutex_;
    QImage latest_;
    RepaintRequest repaint_;
    std::atomic<int> targetWidth_{0};
    std::atomic<int> targetHeight_{0};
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
