/*
 * Turns state snapshots into overlay layers, paints them, and reports slider drags and loupe
 * picks. A new state or a changed screen rectangle leads to rebuild(), which updates the layer
 * groups and requests frames; paintEvent() draws the layer tree and stops the frame timer once
 * nothing animates. The view is transparent to the mouse, so pointer input arrives through an
 * event filter, which swallows only what an overlay takes. Hit tests and picks use screenRect(),
 * which is worked out anew on each call.
 */
#include "App/Studio/OverlayViews/StudioOverlayView.h"

#include "App/Kit/FramedScreen.h"
#include "App/Studio/OverlayViews/OverlayPainter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace obrisk {

namespace {

LayerRect layerRect(const QRectF& rect) {
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

} // namespace

StudioOverlayView::StudioOverlayView(QWidget* parent)
    : QWidget(parent), motion_(this), rulers_(&OverlayPainter::ruler) {
    setObjectName(QStringLiteral("StudioOverlayView"));
    // Clicks reach the device below; the few the overlay takes are picked out by its filter.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    root_->add(design_.root);
    root_->add(grid_.root);
    root_->add(audit_.root);
    root_->add(rulers_.root);
    root_->add(loupe_.root);
    geometryTimer_.setInterval(geometryWatchMilliseconds);
    connect(&geometryTimer_, &QTimer::timeout, this, [this] { checkGeometry(); });
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, [this] { update(); });
    // Filtering at the application shows this view mouse events meant for the surface's child
    // widgets before those widgets get them.
    qApp->installEventFilter(this);
}

StudioOverlayView::~StudioOverlayView() {
    qApp->removeEventFilter(this);
    attach(nullptr);
}

void StudioOverlayView::attach(QWidget* surface) {
    if (surface == surface_) {
        return;
    }
    bool wasTracking = tracking_;
    if (tracking_) {
        tracking_ = false;
        updateTracking(); // gives the old surface its own mouse tracking back
    }
    if (surface_) {
        surface_->removeEventFilter(this);
    }
    surface_ = surface;
    // An empty drawn rectangle makes checkGeometry() below rebuild for the new surface, even if
    // its screen lies exactly where the old one did.
    drawnRect_ = QRectF();
    if (!surface) {
        hide();
        setParent(nullptr);
        return;
    }
    setParent(surface);
    setGeometry(surface->rect());
    surface->installEventFilter(this);
    raise();
    show();
    if (wasTracking) {
        updateTracking();
    }
    checkGeometry();
}

void StudioOverlayView::setState(const OverlayState& state) {
    if (state == state_) {
        return;
    }
    // The previous state is kept so that rebuild() can compare it with the new one and tell the
    // layers what changed.
    OverlayState old = state_;
    state_ = state;
    rebuild(old, false);
    updateTracking();
    // The event filter sees the surface's own resizes, but a screen that moves inside an unchanged
    // surface is noticed only by this timer. With no overlay on, there is nothing to keep aligned.
    if (state_.anyOverlayOn() && !geometryTimer_.isActive()) {
        geometryTimer_.start();
    } else if (!state_.anyOverlayOn()) {
        geometryTimer_.stop();
    }
}

QRectF StudioOverlayView::screenRect() const {
    if (!surface_) {
        return {};
    }
    FramedScreen* screen = firstFramedScreen(surface_);
    if (screen == nullptr || screen->screenWidget() == nullptr) {
        return {};
    }
    // The screen's origin is mapped to the surface, then made relative to this view. With the
    // screen widget at (40, 20), the view at (0, 0) and a screen rectangle starting at (10, 10),
    // the result starts at (50, 30).
    QPoint offset = screen->screenWidget()->mapTo(surface_.data(), QPoint(0, 0)) - pos();
    return screen->screenRect().translated(offset);
}

std::optional<UnitPoint> StudioOverlayView::unit(QPointF point) const {
    QRectF rect = screenRect();
    // Points off the screen have no unit position. Inside, a screen starting at x = 100 and 400
    // wide turns x = 300 into 0.5.
    if (rect.isNull() || rect.width() <= 0 || rect.height() <= 0 || !rect.contains(point)) {
        return std::nullopt;
    }
    return UnitPoint{(point.x() - rect.x()) / rect.width(), (point.y() - rect.y()) / rect.height()};
}

bool StudioOverlayView::takesPress(QPointF point) const {
    QRectF rect = screenRect();
    if (rect.isNull() || !rect.contains(point)) {
        return false;
    }
    // The magnifier comes first: while it shows, a press anywhere on the screen is a pick, and the
    // divider can't be grabbed.
    if (state_.showsMagnifier) {
        return true;
    }
    if (state_.design && state_.designMode == DesignMode::slider) {
        double divider = rect.x() + rect.width() * state_.sliderPosition;
        // With the screen at x = 100, 400 wide, and the slider at 0.25, the divider is at 200: a
        // press at 209 is taken, one at 210 is not.
        return std::abs(point.x() - divider) < dividerReach;
    }
    return false;
}

void StudioOverlayView::rebuild(const OverlayState& old, bool force) {
    QRectF rect = screenRect();
    // Without a screen nothing is laid out, but state_ already holds the new snapshot.
    // checkGeometry() rebuilds from it once a rectangle other than the drawn one is found.
    if (rect.isNull() || rect.width() <= 0) {
        return;
    }
    drawnRect_ = rect;
    // Until the window has a native handle, a scale of 2 is assumed for the ruler pictures.
    double scale = window() != nullptr && window()->windowHandle() != nullptr ? devicePixelRatioF() : 2;
    bool metricsChanged = old.metrics != state_.metrics;
    grid_.update(state_, layerRect(rect),
                 force || old.showsGrid != state_.showsGrid || old.gridStep != state_.gridStep ||
                     metricsChanged,
                 motion_);
    design_.update(state_, layerRect(rect), motion_);
    audit_.update(state_, old, layerRect(rect), force, motion_);
    loupe_.update(state_, motion_);
    rulers_.update(state_, layerRect(rect), scale,
                   force || old.showsRulers != state_.showsRulers || metricsChanged, motion_);
    ++rebuilds_;
    scheduleFrames();
}

void StudioOverlayView::checkGeometry() {
    QRectF rect = screenRect();
    if (!rect.isNull() && rect != drawnRect_) {
        // The same state is passed as old and new, so comparing them shows no change; the force
        // flag is what tells the grid, audit and rulers to follow the new rectangle.
        rebuild(state_, true);
    }
}

void StudioOverlayView::updateTracking() {
    bool wanted = surface_ && (state_.showsRulers || state_.showsMagnifier);
    // An empty list means no widget needed switching on last time. The search is then repeated,
    // since the surface may have gained children that don't track.
    if (wanted == tracking_ && !(wanted && trackedWidgets_.empty())) {
        return;
    }
    if (wanted) {
        // Moves without a button reach the screen's views only while they track the mouse.
        QList<QWidget*> all = surface_->findChildren<QWidget*>();
        all.push_back(surface_.data());
        for (QWidget* each : all) {
            // Only widgets that weren't tracking are switched on and remembered, so switching off
            // later leaves alone those that track for their own reasons.
            if (each != this && !each->hasMouseTracking()) {
                each->setMouseTracking(true);
                trackedWidgets_.emplace_back(each);
            }
        }
        tracking_ = true;
    } else {
        for (const QPointer<QWidget>& each : trackedWidgets_) {
            if (each) {
                each->setMouseTracking(false);
            }
        }
        trackedWidgets_.clear();
        tracking_ = false;
    }
}

void StudioOverlayView::pointerMoved(QPointF point) {
    rulers_.follow(unit(point), layerRect(drawnRect_), state_.metrics);
    if (state_.showsMagnifier) {
        loupe_.follow(unit(point), {point.x(), point.y()}, state_.loupe, motion_);
    }
    scheduleFrames();
}

void StudioOverlayView::pointerLeft() {
    rulers_.hideCrosshair();
    loupe_.follow(std::nullopt, {0, 0}, nullptr, motion_);
    scheduleFrames();
}

bool StudioOverlayView::isOverSurface(QObject* watched) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    return surface_ && widget != nullptr && (widget == surface_ || surface_->isAncestorOf(widget));
}

bool StudioOverlayView::eventFilter(QObject* watched, QEvent* event) {
    QEvent::Type type = event->type();
    if (watched == surface_ && type == QEvent::Resize) {
        setGeometry(surface_->rect());
        checkGeometry();
        return false;
    }
    if (watched == surface_ && type == QEvent::Leave) {
        pointerLeft();
        return false;
    }
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) {
        return false;
    }
    if (!isOverSurface(watched)) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The event's local position belongs to whichever widget receives it, so the global one is
    // mapped into this view.
    QPointF point = mapFromGlobal(mouse->globalPosition());
    switch (type) {
    case QEvent::MouseMove:
        if (draggingDivider_) {
            QRectF rect = screenRect();
            if (rect.width() > 0 && onSlider) {
                // A drag beyond the screen stops at its edge: at x = 600, on a screen starting at
                // 100 and 400 wide, 1.25 becomes 1.
                onSlider(std::clamp((point.x() - rect.x()) / rect.width(), 0.0, 1.0));
            }
            return true;
        }
        if (tracking_) {
            pointerMoved(point);
        }
        // Plain moves are only observed, so the device still receives them.
        return false;
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton || !takesPress(point)) {
            return false;
        }
        if (state_.showsMagnifier) {
            loupe_.pulse(motion_);
            scheduleFrames();
            if (auto at = unit(point); at && onPick) {
                onPick(*at);
            }
        } else {
            draggingDivider_ = true;
        }
        return true;
    default:
        // The device never saw the press that began this drag, so it isn't given the release
        // either.
        if (draggingDivider_) {
            draggingDivider_ = false;
            return true;
        }
        return false;
    }
}

// Requests one repaint at once, and keeps the 16 ms timer running only when a layer is animating.
// Call it after any layer change, or the change waits for some other repaint.
void StudioOverlayView::scheduleFrames() {
    if (root_->animatingAt(motion_.now())) {
        if (!frames_.isActive()) {
            frames_.start();
        }
    }
    update();
}

void StudioOverlayView::paintEvent(QPaintEvent*) {
    double now = motion_.now();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    OverlayPainter::paint(painter, *root_, now);
    // The test uses the same time as the painting, so the timer stops only after the animations'
    // final look has been drawn.
    if (!root_->animatingAt(now)) {
        frames_.stop();
        root_->settleAt(now);
    }
}

} // namespace obrisk
