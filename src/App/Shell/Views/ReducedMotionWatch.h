#pragma once

// Reads the person's reduce-motion setting again each time the app becomes active, so a change
// made in the desktop's settings while the app runs reaches the views without a restart: they ask
// ReducedMotion::isOn() whenever they animate, and `changed` lets the app re-evaluate what it shows.
//
//   ReducedMotionWatch watch([&] { root->refresh(); });
//
// Main thread only; needs the application object.

#include <QObject>

#include <functional>

namespace obrisk {

class ReducedMotionWatch : public QObject {
public:
    explicit ReducedMotionWatch(std::function<void()> changed = nullptr, QObject* parent = nullptr);
    ~ReducedMotionWatch() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> changed_;
};

} // namespace obrisk
