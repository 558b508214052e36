#pragma once

// Reads the person's reduce-motion setting again whenever it may have changed while the app runs:
// when GNOME's switch tells of a change, when a GTK settings file (or its folder) changes, and
// each time the app becomes active. The views ask ReducedMotion::isOn() whenever they animate, and
// `changed` lets the app re-evaluate what it shows now.
//
//   ReducedMotionWatch watch([&] { root->refresh(); });
//
// Main thread only; needs the application object.

#include <QObject>

#include <functional>

class QFileSystemWatcher;

namespace obrisk {

class ReducedMotionWatch : public QObject {
public:
    explicit ReducedMotionWatch(std::function<void()> changed = nullptr, QObject* parent = nullptr);
    ~ReducedMotionWatch() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reads the setting again and tells `changed` when it moved.
    void readAgain();
    // Watches the settings files that exist, and the folders they would be made in.
    void watchFiles();

    std::function<void()> changed_;
    QFileSystemWatcher* files_ = nullptr;
};

} // namespace obrisk
