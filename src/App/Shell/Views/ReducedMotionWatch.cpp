#include "App/Shell/Views/ReducedMotionWatch.h"

#include "App/Kit/ReducedMotion.h"
#include "Platform/Desktop/DesktopSwitch.h"

#include <QApplicationStateChangeEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileSystemWatcher>

#include <filesystem>

namespace obrisk {

ReducedMotionWatch::ReducedMotionWatch(std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), files_(new QFileSystemWatcher(this)) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
    if (DesktopSwitch* animations = ReducedMotion::animationsSwitch()) {
        animations->onChange([this] { readAgain(); });
    }
    // A file replaced whole (as editors and settings tools write) leaves the watch: it is watched
    // again after each change.
    auto touched = [this](const QString&) {
        watchFiles();
        readAgain();
    };
    QObject::connect(files_, &QFileSystemWatcher::fileChanged, this, touched);
    QObject::connect(files_, &QFileSystemWatcher::directoryChanged, this, touched);
    watchFiles();
}

ReducedMotionWatch::~ReducedMotionWatch() {
    if (DesktopSwitch* animations = ReducedMotion::animationsSwitch()) {
        animations->onChange(nullptr);
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

void ReducedMotionWatch::watchFiles() {
    QStringList wanted;
    // The nearest of the file, its folder and the configuration folder that exists: a file made
    // later shows as a change of the folder it is made in.
    for (const std::filesystem::path& file : ReducedMotion::settingsFiles()) {
        std::error_code ignored;
        for (const std::filesystem::path& path :
             {file, file.parent_path(), file.parent_path().parent_path()}) {
            if (std::filesystem::exists(path, ignored)) {
                wanted << QString::fromStdString(path.string());
                if (path != file) {
                    break;
                }
            }
        }
    }
    wanted.removeDuplicates();
    QStringList watched = files_->files() + files_->directories();
    for (const QString& path : wanted) {
        if (!watched.contains(path)) {
            files_->addPath(path);
        }
    }
}

void ReducedMotionWatch::readAgain() {
    if (ReducedMotion::refresh() && changed_) {
        changed_();
    }
}

bool ReducedMotionWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationStateChange &&
        static_cast<QApplicationStateChangeEvent*>(event)->applicationState() == Qt::ApplicationActive) {
        readAgain();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace obrisk
