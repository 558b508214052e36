#include "App/Kit/RepaintRequest.h"

#include <QMetaObject>
#include <QWidget>

namespace obrisk {

void RepaintRequest::ask() {
    std::lock_guard lock(mutex_);
    if (!widget_ || queued_) {
        return;
    }
    queued_ = true;
    // Posted while the lock keeps the widget alive; a widget deleted later discards the event.
    QMetaObject::invokeMethod(
        widget_,
        [this, widget = widget_] {
            {
                std::lock_guard lock(mutex_);
                queued_ = false;
            }
            widget->update();
        },
        Qt::QueuedConnection);
}

void RepaintRequest::detach() {
    std::lock_guard lock(mutex_);
    widget_ = nullptr;
}

} // namespace obrisk
