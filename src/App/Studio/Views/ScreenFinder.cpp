#include "App/Studio/Views/ScreenFinder.h"

#include "App/Kit/DeviceScreenView.h"
#include "App/Kit/WidgetSurface.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>

namespace obrisk {

namespace screenFinderDetail {

// Where the picture lies in a device view, in the view's coordinates.
QRectF pictureRect(QWidget* view) {
    auto* screen = dynamic_cast<DeviceScreenView*>(view);
    return screen ? screen->pictureRect() : QRectF();
}

// Watches the app's left-button events without taking them, and tells where they are on the
// device view's picture.
class PointerWatch final : public QObject {
public:
    PointerWatch(QWidget* view, std::function<void(const PointerEvent&)> handler)
        : view_(view), handler_(std::move(handler)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A press in another window over the same place on the screen is not on the picture.
        if (!watched->isWidgetType() || !view_ ||
            static_cast<QWidget*>(watched)->window() != view_->window()) {
            return false;
        }
        auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
            type != QEvent::MouseButtonRelease) {
            return false;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        PointerEvent told;
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            told.phase = PointerEvent::Phase::down;
        } else if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
            told.phase = PointerEvent::Phase::dragged;
        } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
            told.phase = PointerEvent::Phase::up;
        } else {
            return false;
        }
        // An event the first widget leaves reaches the filter again, as a copy, for each parent it is
        // offered to; the first delivery counts. A copy has the same phase, place and time and goes to
        // a parent of the widget before; the toolkit's next event may sit at the same address, so the
        // address tells nothing.
        QPointF global = mouse->globalPosition();
        bool propagated = told.phase == lastPhase_ && global == lastGlobal_ &&
                          mouse->timestamp() == lastTime_ && isAncestor(watched, lastWatched_);
        lastPhase_ = told.phase;
        lastGlobal_ = global;
        lastTime_ = mouse->timestamp();
        lastWatched_ = watched;
        if (propagated) {
            return false;
        }
        QPointF at = view_->mapFromGlobal(mouse->globalPosition());
        QRectF rect = pictureRect(view_);
        if (rect.width() <= 0 || rect.height() <= 0) {
            return false;
        }
        double x = (at.x() - rect.x()) / rect.width();
        double y = (at.y() - rect.y()) / rect.height();
        if (x >= 0 && x <= 1 && y >= 0 && y <= 1) {
            told.inside = UnitPoint{x, y};
        }
        told.clamped = UnitPoint{std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
        handler_(told);
        return false;
    }

private:
    // Whether `older` is a parent, grandparent and so on of `younger`.
    static bool isAncestor(const QObject* older, const QObject* younger) {
        for (const QObject* up = younger ? younger->parent() : nullptr; up; up = up->parent()) {
            if (up == older) {
                return true;
            }
        }
        return false;
    }

    QPointer<QWidget> view_;
    std::function<void(const PointerEvent&)> handler_;
    PointerEvent::Phase lastPhase_ = PointerEvent::Phase::up;
    QPointF lastGlobal_;
    quint64 lastTime_ = 0;
    QPointer<QObject> lastWatched_;
};

// The first view that draws a device's picture, depth first in child order.
QWidget* findScreenView(QWidget* view) {
    if (!view) {
        return nullptr;
    }
    if (dynamic_cast<DeviceScreenView*>(view)) {
        return view;
    }
    for (QObject* child : view->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            if (auto* found = findScreenView(widget)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace screenFinderDetail

std::optional<LocatedScreen> findStudioScreen(QWidget* view) {
    QWidget* screen = screenFinderDetail::findScreenView(view);
    if (!screen) {
        return std::nullopt;
    }
    QPointer<QWidget> guarded(screen);
    // The size as last seen stays readable after the view is gone.
    auto lastSize = std::make_shared<PictureSize>();
    LocatedScreen located;
    located.videoSize = [guarded, lastSize] {
        if (auto* shown = dynamic_cast<DeviceScreenView*>(guarded.data())) {
            QSizeF size = shown->pictureSize();
            *lastSize = {size.width(), size.height()};
        }
        return *lastSize;
    };
    located.watchPointer = [guarded](std::function<void(const PointerEvent&)> handler) {
        if (!guarded) {
            return Subscription();
        }
        QPointer<screenFinderDetail::PointerWatch> watch =
            new screenFinderDetail::PointerWatch(guarded, std::move(handler));
        return Subscription([watch] { delete watch.data(); });
    };
    return located;
}

ScreenLocator studioScreenLocator() {
    return [](const std::shared_ptr<DeviceSurface>& surface) -> std::optional<LocatedScreen> {
        auto* drawn = dynamic_cast<WidgetSurface*>(surface.get());
        return drawn ? findStudioScreen(drawn->widget()) : std::nullopt;
    };
}

} // namespace obrisk
