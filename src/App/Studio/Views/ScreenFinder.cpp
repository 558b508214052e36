#include "App/Studio/Views/ScreenFinder.h"

#include "App/Shell/Views/WidgetSurface.h"
#include "App/Simulator/Views/SimScreenView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>

namespace obrisk {

namespace {

// Watches the app's left-button events without taking them, and tells where they are on the
// screen view's picture.
class PointerWatch final : public QObject {
public:
    PointerWatch(SimScreenView* view, std::function<void(const PointerEvent&)> handler)
        : view_(view), handler_(std::move(handler)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType() || !view_) {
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
        // One event reaches the filter once per widget it is offered to; the first one counts.
        if (mouse == last_ && told.phase == lastPhase_) {
            return false;
        }
        last_ = mouse;
        lastPhase_ = told.phase;
        QPointF at = view_->mapFromGlobal(mouse->globalPosition());
        SimRect rect = view_->currentLayout().shown;
        if (rect.width <= 0 || rect.height <= 0) {
            return false;
        }
        double x = (at.x() - rect.x) / rect.width;
        double y = (at.y() - rect.y) / rect.height;
        if (x >= 0 && x <= 1 && y >= 0 && y <= 1) {
            told.inside = UnitPoint{x, y};
        }
        told.clamped = UnitPoint{std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
        handler_(told);
        return false;
    }

private:
    QPointer<SimScreenView> view_;
    std::function<void(const PointerEvent&)> handler_;
    const QMouseEvent* last_ = nullptr;
    PointerEvent::Phase lastPhase_ = PointerEvent::Phase::up;
};

SimScreenView* findScreenView(QWidget* view) {
    if (!view) {
        return nullptr;
    }
    if (auto* screen = dynamic_cast<SimScreenView*>(view)) {
        return screen;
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

} // namespace

std::optional<LocatedScreen> findStudioScreen(QWidget* view) {
    SimScreenView* screen = findScreenView(view);
    if (!screen) {
        return std::nullopt;
    }
    QPointer<SimScreenView> guarded(screen);
    // The size as last seen stays readable after the view is gone.
    auto lastSize = std::make_shared<PictureSize>();
    LocatedScreen located;
    located.videoSize = [guarded, lastSize] {
        if (guarded) {
            SimSize size = guarded->videoSize();
            *lastSize = {size.width, size.height};
        }
        return *lastSize;
    };
    located.watchPointer = [guarded](std::function<void(const PointerEvent&)> handler) {
        if (!guarded) {
            return Subscription();
        }
        QPointer<PointerWatch> watch = new PointerWatch(guarded, std::move(handler));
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
