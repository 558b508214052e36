#include "App/Panes/Views/PaneInteractionMonitor.h"

#include "App/Panes/PaneStore.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace obrisk {

PaneInteractionMonitor::PaneInteractionMonitor(PaneStore& store, QWidget* host) : store_(store), host_(host) {
    qApp->installEventFilter(this);
}

PaneInteractionMonitor::~PaneInteractionMonitor() {
    qApp->removeEventFilter(this);
}

double PaneInteractionMonitor::wheelDelta(QPoint pixelDelta, QPoint angleDelta) {
    if (!pixelDelta.isNull()) {
        return pixelDelta.y();
    }
    return angleDelta.y() / 120.0 * 16;
}

bool PaneInteractionMonitor::eventFilter(QObject* watched, QEvent* event) {
    QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::Wheel) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (host_ == nullptr || widget == nullptr || !host_->isVisible() || widget->window() != host_->window()) {
        return false;
    }
    auto* pointer = static_cast<QSinglePointEvent*>(event);
    Seen seen{static_cast<int>(type), static_cast<unsigned long>(pointer->timestamp()),
              pointer->globalPosition().x(), pointer->globalPosition().y()};
    if (last_ == seen) {
        return lastAnswer_; // a press no widget took, going on to the parents
    }
    QPointF at = host_->mapFromGlobal(pointer->globalPosition());
    std::optional<double> delta;
    if (type == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        delta = wheelDelta(wheel->pixelDelta(), wheel->angleDelta());
    }
    bool swallow = store_.columns().interact({at.x(), at.y()}, delta);
    last_ = seen;
    lastAnswer_ = swallow;
    return swallow;
}

} // namespace obrisk
