#include "App/Shell/Views/ReducedMotionWatch.h"

#include "App/Kit/ReducedMotion.h"

#include <QApplicationStateChangeEvent>
#include <QCoreApplication>
#include <QEvent>

namespace obrisk {

ReducedMotionWatch::ReducedMotionWatch(std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

ReducedMotionWatch::~ReducedMotionWatch() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

bool ReducedMotionWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationStateChange &&
        static_cast<QApplicationStateChangeEvent*>(event)->applicationState() == Qt::ApplicationActive) {
        if (ReducedMotion::refresh() && changed_) {
            changed_();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace obrisk
