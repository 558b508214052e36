/*
 * Takes time and the reduce-motion setting from app-wide sources and runs delayed work through Qt
 * timers bound to the owner.
 */
#include "App/Studio/OverlayViews/QtOverlayMotion.h"

#include "App/Kit/ReducedMotion.h"
#include "Runtime/Clock.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace obrisk {

QtOverlayMotion::QtOverlayMotion(QObject* owner) : owner_(owner) { }

double QtOverlayMotion::now() const {
    return std::chrono::duration<double>(Clock::live().now().time_since_epoch()).count();
}

bool QtOverlayMotion::reduceMotion() const {
    return ReducedMotion::isOn();
}

void QtOverlayMotion::after(double seconds, std::function<void()> work) {
    if (!owner_) {
        return;
    }
    // Rounding up keeps part milliseconds: 0.0125 s becomes 13 ms, not 12.
    QTimer::singleShot(static_cast<int>(std::ceil(seconds * 1000)), owner_.data(), std::move(work));
}

} // namespace obrisk
