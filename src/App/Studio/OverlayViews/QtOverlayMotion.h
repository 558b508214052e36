#pragma once

// Layer motion on the app's main loop: the continuous clock, the reduce-motion setting and the
// toolkit's single-shot timers.
//
//   QtOverlayMotion motion(view);            // timers die with `view`
//   LayerMotion::animate(*layer, LayerKey::opacity, 1, LayerMotion::Token::gentle, 0, motion);
//
// Main thread only.

#include "App/Studio/Overlay/LayerMotion.h"

#include <QPointer>

class QObject;

namespace obrisk {

class QtOverlayMotion : public LayerMotion::Motion {
public:
    explicit QtOverlayMotion(QObject* owner);
    double now() const override;
    bool reduceMotion() const override;
    void after(double seconds, std::function<void()> work) override;

private:
    QPointer<QObject> owner_;
};

} // namespace obrisk
