#include "App/Simulator/Views/SimScreenView.h"

#include "App/Kit/RepaintRequest.h"
#include "Runtime/SerialQueue.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace obrisk {

namespace {

// The black rounded screen of `shown` with the frame turned into it (nothing more without a frame).
void drawScreen(QPainter& painter, const SimScreenLayout& layout, const QRectF& shown, const QImage* frame) {
    QPainterPath rounded;
    rounded.addRoundedRect(shown, layout.cornerRadius, layout.cornerRadius);
    painter.fillPath(rounded, Qt::black);
    if (!frame) {
        return;
    }
    painter.save();
    painter.setClipPath(rounded);
    painter.translate(shown.center());
    // Counter-clockwise on screen, as the orientation's turn asks.
    painter.rotate(-layout.rotation * 180 / std::numbers::pi);
    QRectF layer(-layout.layerSize.width / 2, -layout.layerSize.height / 2, layout.layerSize.width,
                 layout.layerSize.height);
    painter.drawImage(layer, *frame);
    painter.restore();
}

// Runs `draw` with the surface's pixels as an image (blue-first 32-bit pixels with an ignored fourth
// byte are exactly the toolkit's RGB32), under its read lock; false when it cannot be read.
template <class Draw>
bool withFrame(SimSurface& surface, Draw draw) {
    if (surface.pixelFormat() != SimSurface::bgra || !surface.lockReadOnly()) {
        return false;
    }
    bool drawn = false;
    if (surface.baseAddress() && surface.width() > 0 && surface.height() > 0) {
        QImage frame(surface.baseAddress(), static_cast<int>(surface.width()),
                     static_cast<int>(surface.height()), static_cast<qsizetype>(surface.bytesPerRow()),
                     QImage::Format_RGB32);
        draw(frame);
        drawn = true;
    }
    surface.unlockReadOnly();
    return drawn;
}

} // namespace

// Draws the newest frame as the screen is shown (scaled, turned, its corners rounded) on a thread of
// its own and asks for a repaint when it is ready. Lives as long as a queued round holds it; knows
// the view only until detach().
class SimScreenView::Painter final : public std::enable_shared_from_this<Painter> {
public:
    // How the screen is shown: the picture is drawn for exactly this.
    struct Look {
        SimScreenLayout layout; // with the shown rectangle at the origin
        double pixelRatio = 1;
        bool operator==(const Look& other) const {
            return layout.shown == other.layout.shown && layout.layerSize == other.layout.layerSize &&
                   layout.rotation == other.layout.rotation &&
                   layout.cornerRadius == other.layout.cornerRadius && pixelRatio == other.pixelRatio;
        }
    };
    struct Picture {
        QImage image;
        std::weak_ptr<SimSurface> surface;
        Look look;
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

    // Main thread: how the view shows the screen now; a picture for it is drawn at once.
    void setLook(const Look& look) {
        {
            std::lock_guard lock(mutex_);
            if (look == look_) {
                return;
            }
            look_ = look;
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
            Look look;
            {
                std::lock_guard lock(mutex_);
                if (!pending_) {
                    busy_ = false;
                    return;
                }
                pending_ = false;
                look = look_;
            }
            std::shared_ptr<SimSurface> surface = layer_->contents();
            if (!surface || look.layout.shown.width < 1 || look.layout.shown.height < 1) {
                continue;
            }
            QImage drawn = draw(*surface, look);
            if (drawn.isNull()) {
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                picture_ = {std::move(drawn), surface, look};
            }
            repaint_.ask();
        }
    }

    static QImage draw(SimSurface& surface, const Look& look) {
        const SimRect& shown = look.layout.shown;
        QImage picture(static_cast<int>(std::ceil(shown.width * look.pixelRatio)),
                       static_cast<int>(std::ceil(shown.height * look.pixelRatio)),
                       QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(look.pixelRatio);
        picture.fill(Qt::transparent);
        bool drawn = withFrame(surface, [&](const QImage& frame) {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            drawScreen(painter, look.layout, QRectF(0, 0, shown.width, shown.height), &frame);
        });
        return drawn ? picture : QImage();
    }

    std::shared_ptr<Layer> layer_;
    RepaintRequest repaint_;
    mutable std::mutex mutex_;
    bool pending_ = false;
    bool busy_ = false;
    Look look_;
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
    paintBezel(painter, shown, layout.cornerRadius);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    std::shared_ptr<SimSurface> surface = layer_->contents();
    if (!surface) {
        drawScreen(painter, layout, shown, nullptr);
        return;
    }
    Painter::Look look{layout, devicePixelRatioF()};
    look.layout.shown.x = 0;
    look.layout.shown.y = 0;
    painter_->setLook(look);
    Painter::Picture picture = painter_->picture();
    if (picture.surface.lock() == surface && picture.look == look && !picture.image.isNull()) {
        // Drawn for exactly this place: copied, not scaled.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(shown.topLeft(), picture.image);
        painted_.fetch_add(1);
        return;
    }
    // No picture drawn for this look yet: the surface itself, scaled here this once.
    bool drawn =
        withFrame(*surface, [&](const QImage& frame) { drawScreen(painter, layout, shown, &frame); });
    if (drawn) {
        painted_.fetch_add(1);
    } else {
        drawScreen(painter, layout, shown, nullptr);
    }
}

void SimScreenView::paintBezel(QPainter& painter, const QRectF& shown, double radius) {
    bezel_.update(shown, radius);
    if (showsDeviceFrame_) {
        bezel_.paintCached(painter, size());
    }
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
