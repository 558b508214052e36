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

// The view drawing the picture now, or none (not drawn yet, or gone).
using ScreenViewFinder = std::function<QWidget*()>;

// Watches the app's left-button events without taking them, and tells where they are on the
// device view's picture, which it looks for again at each event: a watch begun before the picture
// came, or one whose view was made anew, tells the events once there is a picture to land on.
class PointerWatch final : public QObject {
public:
    PointerWatch(ScreenViewFinder screen, std::function<void(const PointerEvent&)> handler)
        : screen_(std::move(screen)), handler_(std::move(handler)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto type = event->type();
        if (!watched->isWidgetType() || (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
                                         type != QEvent::MouseButtonRelease)) {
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
        QWidget* view = screen_();
        // A press in another window over the same place on the screen is not on the picture.
        if (view == nullptr || static_cast<QWidget*>(watched)->window() != view->window()) {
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
        QPointF at = view->mapFromGlobal(mouse->globalPosition());
        QRectF rect = pictureRect(view);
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

    ScreenViewFinder screen_;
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

// The screen as `find` gives it at each question: its size, and the pointer on it.
LocatedScreen locatedBy(ScreenViewFinder find) {
    // The size as last seen stays readable after the view is gone.
    auto lastSize = std::make_shared<PictureSize>();
    LocatedScreen located;
    located.videoSize = [find, lastSize] {
        if (auto* shown = dynamic_cast<DeviceScreenView*>(find())) {
            QSizeF size = shown->pictureSize();
            *lastSize = {size.width(), size.height()};
        }
        return *lastSize;
    };
    located.watchPointer = [find](std::function<void(const PointerEvent&)> handler) {
        QPointer<PointerWatch> watch = new PointerWatch(find, std::move(handler));
        return Subscription([watch] { delete watch.data(); });
    };
    return located;
}

} // namespace screenFinderDetail

std::optional<LocatedScreen> findStudioScreen(QWidget* view) {
    QWidget* screen = screenFinderDetail::findScreenView(view);
    if (!screen) {
        return std::nullopt;
    }
    QPointer<QWidget> guarded(screen);
    return screenFinderDetail::locatedBy([guarded] { return guarded.data(); });
}

ScreenLocator studioScreenLocator() {
    return [](const std::shared_ptr<DeviceSurface>& surface) -> std::optional<LocatedScreen> {
        auto* drawn = dynamic_cast<WidgetSurface*>(surface.get());
        QPointer<QWidget> host(drawn ? drawn->widget() : nullptr);
        if (!host) {
            return std::nullopt;
        }
        // The surface's widget stands for the screen from the start; its picture view is looked for
        // in it at each question, so one made (or made anew) after a clip began is still found.
        return screenFinderDetail::locatedBy(
            [host] { return host ? screenFinderDetail::findScreenView(host.data()) : nullptr; });
    };
}

} // namespace obrisk
