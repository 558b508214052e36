#include "App/Kit/QtMainExecutor.h"

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

namespace obrisk {

QtMainExecutor::QtMainExecutor() : receiver_(std::make_unique<QObject>()) { }

QtMainExecutor::~QtMainExecutor() {
    // Work still queued goes with the receiver, unrun, while this executor's state still exists.
    receiver_.reset();
}

void QtMainExecutor::post(std::function<void()> work) {
    if (QCoreApplication::instance() == nullptr) {
        // The application is gone (or going, dropping its queued work): nothing runs any more.
        return;
    }
    QMetaObject::invokeMethod(receiver_.get(), std::move(work), Qt::QueuedConnection);
}

bool QtMainExecutor::isMainThread() const {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        // Before the application exists (or once it has gone) its thread is the process's first
        // one, where it is made.
        return ::gettid() == ::getpid();
    }
    return QThread::currentThread() == app->thread();
}

} // namespace obrisk
