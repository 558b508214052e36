/*
 * Holds pointer and key input back from a device's stream widget while an inspection runs, and
 * reports the input that widget does get to a watcher. One application-wide event filter serves
 * both jobs. Between pause() and resume() it judges keys for the paused window, and between
 * watch() and unwatch() it notices keys, releases and wheel turns on the current surface. Judging
 * comes first, so a key that was swallowed is not reported.
 */
#include "App/Panels/Inspector/Views/QtInspectInput.h"

#include "App/Kit/StreamInputWidget.h"
#include "App/Kit/WidgetSurface.h"
#include "Devices/Contract/DeviceBackend.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace obrisk {

namespace qtinspectinput_detail {

// Null for an empty pointer as well as for a surface that is not drawn by a widget.
QWidget* widgetOf(const std::shared_ptr<DeviceSurface>& surface) {
    auto* drawn = dynamic_cast<WidgetSurface*>(surface.get());
    return drawn != nullptr ? drawn->widget() : nullptr;
}

bool holdsKeys(QWidget* widget) {
    return widget != nullptr && QApplication::focusWidget() == widget;
}

} // namespace qtinspectinput_detail

QtInspectInput::QtInspectInput() {
    qApp->installEventFilter(this);
}

// qApp is null once the application object is gone, and then there is no filter left to remove.
QtInspectInput::~QtInspectInput() {
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
}

// Depth first, starting with the widget itself. Children that are not widgets become null in the
// cast and end their branch at once.
StreamInputWidget* QtInspectInput::find(QWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    if (auto* input = dynamic_cast<StreamInputWidget*>(widget)) {
        return input;
    }
    for (QObject* child : widget->children()) {
        if (auto* found = find(qobject_cast<QWidget*>(child))) {
            return found;
        }
    }
    return nullptr;
}

void QtInspectInput::pause(std::shared_ptr<DeviceSurface> surface, std::function<void()> leave) {
    using namespace qtinspectinput_detail;
    // Ends an earlier pause first, so its layer gets input again before paused_ and hadKeys_ are
    // overwritten.
    resume();
    QWidget* widget = widgetOf(surface);
    StreamInputWidget* layer = find(widget);
    // Without a widget the active window stands in, so Escape can still leave.
    QWidget* top = widget != nullptr ? widget->window() : QApplication::activeWindow();
    pausedWindow_ = top != nullptr ? top->windowHandle() : nullptr;
    if (layer != nullptr) {
        // Read before clearFocus(), which would make the answer false; resume() relies on it to
        // give focus back.
        hadKeys_ = holdsKeys(layer);
        layer->input().setPaused(true);
        if (hadKeys_) {
            layer->clearFocus();
        }
        paused_ = layer;
    } else {
        hadKeys_ = false;
        paused_ = nullptr;
    }
    leave_ = std::move(leave);
    keys_ = true;
}

void QtInspectInput::resume() {
    keys_ = false;
    leave_ = nullptr;
    if (StreamInputWidget* layer = paused_) {
        paused_ = nullptr;
        layer->input().setPaused(false);
        // Focus comes back only when nobody else took it meanwhile.
        if (hadKeys_ && layer->window() != nullptr && layer->window()->focusWidget() == nullptr) {
            layer->setFocus();
        }
    }
}

std::int64_t QtInspectInput::watch(SurfaceNow surface, std::function<void()> onInput) {
    surface_ = std::move(surface);
    onInput_ = std::move(onInput);
    watching_ = true;
    // A newer watch replaces the older one, whose id then no longer matches: after ids 1 and 2,
    // unwatch(1) leaves the second watch running.
    return ++watchID_;
}

void QtInspectInput::unwatch(std::int64_t id) {
    if (id == watchID_ && watching_) {
        watching_ = false;
        surface_ = nullptr;
        onInput_ = nullptr;
    }
}

bool QtInspectInput::eventFilter(QObject* watched, QEvent* event) {
    // Each event is judged once, where it enters its window.
    auto* window = qobject_cast<QWindow*>(watched);
    if (window == nullptr) {
        return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress:
        if (keys_ && judgeKey(window, event)) {
            return true;
        }
        noticeInput(window, event);
        return false;
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
        noticeInput(window, event);
        return false;
    default:
        return false;
    }
}

bool QtInspectInput::judgeKey(QWindow* window, QEvent* event) {
    if (pausedWindow_ == nullptr || window != pausedWindow_) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    bool shortcut = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
    if (key->key() == Qt::Key_Escape && !shortcut) {
        // Called through a copy, because leaving may lead to resume(), which empties leave_ while
        // it would still be running.
        if (std::function<void()> leave = leave_) {
            leave();
        }
        return true;
    }
    if (shortcut) {
        return false;
    }
    // Typing into a focused view (the inspector's search field) goes on; typing nobody takes stops here.
    QWidget* focus = QApplication::focusWidget();
    // Focus on the bare window counts as nobody typing.
    return focus == nullptr || focus->isWindow();
}

void QtInspectInput::noticeInput(QWindow* window, QEvent* event) {
    if (!watching_ || !surface_ || !onInput_) {
        return;
    }
    // The surface is asked for at each event, so the watch follows a change of surface.
    StreamInputWidget* layer = find(qtinspectinput_detail::widgetOf(surface_()));
    if (layer == nullptr) {
        return;
    }
    QWindow* own = layer->window() != nullptr ? layer->window()->windowHandle() : nullptr;
    if (own != window) {
        return;
    }
    // A copy again, since the callback may end the watch and clear onInput_.
    std::function<void()> onInput = onInput_;
    if (event->type() == QEvent::KeyPress) {
        if (qtinspectinput_detail::holdsKeys(layer)) {
            onInput();
        }
        return;
    }
    std::optional<ShellRect> screen = layer->input().screenRect ? layer->input().screenRect() : std::nullopt;
    // Written as a negated comparison so that a NaN size is rejected too.
    if (!screen || !(screen->width > 0) || !(screen->height > 0)) {
        return;
    }
    QPointF at = event->type() == QEvent::Wheel ? static_cast<QWheelEvent*>(event)->position()
                                                : static_cast<QMouseEvent*>(event)->position();
    // The event's position is in window coordinates, the screen rect in the layer's. With the
    // layer at (200, 50), an event at (260, 90) becomes (60, 40). Edges count as inside.
    QPointF local = layer->mapFrom(layer->window(), at);
    if (local.x() >= screen->x && local.x() <= screen->maxX() && local.y() >= screen->y &&
        local.y() <= screen->maxY()) {
        onInput();
    }
}

} // namespace obrisk
