#include "App/Simulator/Views/SimScreenView.h"

#include "App/Kit/RepaintRequest.h"
#include "Runtime/SerialQueue.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace obrisk {

// Scales the newest frame to the shown size on a thread of its own and asks for a repaint when it
// is ready. Lives as long as a queued round holds it; knows the view only until detach().
class SimScreenView::Painter final : public std::enable_shared_from_this<Painter> {
public:
    struct Picture {
        QImage image;
        std::weak_ptr<SimSurface> surface;
        QSize size;
    };

    Painter(SimScreenView* view, std::shared_ptr<Layer> layer)
        : layer_(std::move(layer)), repaint_(view), queue_("sim-screen-paint") { }

    // Any thread: a new frame in the layer's surface.
    void frameArrived() {
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
            if (busy_) {
                return;
            }
            busy_ = true;
        }
        queue_.post([self = shared_from_this()] { self->run(); });
    }

    // Main thread: the size the view shows the layer at; a new one is prepared at once.
    void setSize(QSize size) {
        {
            std::lock_guard lock(mutex_);
            if (size == size_) {
                return;
            }
            size_ = size;
        }
        frameArrived();
    }

    Picture picture() const {
        std::lock_guard lock(mutex_);
        return picture_;
    }

    void detach() { repaint_.detach(); }

private:
    // Rounds until no frame came during the last one: each takes the newest frame there is.
    void run() {
        for (;;) {
            QSize size;
            {
                std::lock_guard lock(mutex_);
                if (!pending_) {
                    busy_ = false;
                    return;
                }
                pending_ = false;
                size = size_;
            }
            std::shared_ptr<SimSurface> surface = layer_->contents();
            if (!surface || size.isEmpty()) {
                continue;
            }
            QImage scaled = scale(*surface, size);
            if (scaled.isNull()) {
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                picture_ = {std::move(scaled), surface, size};
            }
            repaint_.ask();
        }
    }

    static QImage scale(SimSurface& surface, QSize size) {
        if (surface.pixelFormat() != SimSurface::bgra || !surface.lockReadOnly()) {
            return {};
        }
        QImage scaled;
        if (surface.baseAddress() && surface.width() > 0 && surface.height() > 0) {
            QImage frame(surface.baseAddress(), static_cast<int>(surface.width()),
                         static_cast<int>(surface.height()), static_cast<qsizetype>(surface.bytesPerRow()),
                         QImage::Format_RGB32);
            scaled = frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        surface.unlockReadOnly();
        return scaled;
    }

    std::shared_ptr<Layer> layer_;
    RepaintRequest repaint_;
    mutable std::mutex mutex_;
    bool pending_ = false;
    bool busy_ = false;
    QSize size_;
    Picture picture_;
    SerialQueue queue_;
};

SimScreenView::SimScreenView(QWidget* parent)
    : QWidget(parent), painter_(std::make_shared<Painter>(this, layer_)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

SimScreenView::~SimScreenView() {
    // A round still running asks nothing of this view any more.
    painter_->detach();
}

void SimScreenView::setSurface(std::shared_ptr<SimSurface> surface) {
    layer_->setContents(std::move(surface));
    frameArrived();
}

void SimScreenView::frameArrived() {
    painter_->frameArrived();
}

QSize SimScreenView::preparedSize(const SimScreenLayout& layout) const {
    double scale = devicePixelRatioF();
    return {static_cast<int>(std::lround(layout.layerSize.width * scale)),
            static_cast<int>(std::lround(layout.layerSize.height * scale))};
}

void SimScreenView::setPanelSize(SimSize size) {
    if (size != panel_) {
        panel_ = size;
        updateGeometry();
        update();
    }
}

void SimScreenView::setOrientation(ControlOrientation orientation) {
    if (orientation != orientation_) {
        orientation_ = orientation;
        update();
    }
}

void SimScreenView::setFrameRadiusFraction(std::optional<double> fraction) {
    radiusFraction_ = fraction;
    update();
}

void SimScreenView::setShowsDeviceFrame(bool shows) {
    showsDeviceFrame_ = shows;
    bezel_.setHidden(!shows);
    update();
}

SimScreenLayout SimScreenView::currentLayout() const {
    return SimScreenLayout::of({static_cast<double>(width()), static_cast<double>(height())}, panel_,
                               orientation_, radiusFraction_);
}

void SimScreenView::paintEvent(QPaintEvent*) {
    SimScreenLayout layout = currentLayout();
    QRectF shown(layout.shown.x, layout.shown.y, layout.shown.width, layout.shown.height);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    bezel_.update(shown, layout.cornerRadius);
    if (showsDeviceFrame_ && !bezel_.isHidden()) {
        bezel_.paint(painter);
    }
    QPainterPath rounded;
    rounded.addRoundedRect(shown, layout.cornerRadius, layout.cornerRadius);
    painter.fillPath(rounded, Qt::black);

    std::shared_ptr<SimSurface> surface = layer_->contents();
    if (!surface) {
        return;
    }
    painter.setClipPath(rounded);
    painter.translate(shown.center());
    // Counter-clockwise on screen, as the orientation's turn asks.
    painter.rotate(-layout.rotation * 180 / std::numbers::pi);
    QRectF layer(-layout.layerSize.width / 2, -layout.layerSize.height / 2, layout.layerSize.width,
                 layout.layerSize.height);
    QSize size = preparedSize(layout);
    painter_->setSize(size);
    Painter::Picture picture = painter_->picture();
    if (picture.surface.lock() == surface && picture.size == size && !picture.image.isNull()) {
        painter.drawImage(layer, picture.image);
        painted_.fetch_add(1);
        return;
    }
    // No picture of this size yet: the surface itself, scaled here this once.
    if (surface->pixelFormat() != SimSurface::bgra || !surface->lockReadOnly()) {
        return;
    }
    if (surface->baseAddress() && surface->width() > 0 && surface->height() > 0) {
        // Blue-first 32-bit pixels with an ignored fourth byte are exactly the toolkit's RGB32.
        QImage frame(surface->baseAddress(), static_cast<int>(surface->width()),
                     static_cast<int>(surface->height()), static_cast<qsizetype>(surface->bytesPerRow()),
                     QImage::Format_RGB32);
        painter.drawImage(layer, frame);
        painted_.fetch_add(1);
    }
    surface->unlockReadOnly();
}

QRectF SimScreenView::pictureRect() const {
    SimRect rect = currentLayout().shown;
    return {rect.x, rect.y, rect.width, rect.height};
}

QSizeF SimScreenView::pictureSize() const {
    SimSize size = videoSize();
    return {size.width, size.height};
}

} // namespace obrisk
