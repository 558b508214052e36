#include "App/Shell/Views/QtMainExecutor.h"

#include <QCoreApplication>
#include <QThread>

namespace obrisk {

void QtMainExecutor::post(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        // The application is gone (or going, dropping its queued work): nothing runs any more.
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool QtMainExecutor::isMainThread() const {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace obrisk
