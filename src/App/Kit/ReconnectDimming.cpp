#include "App/Kit/ReconnectDimming.h"

#include <algorithm>

namespace obrisk {

ReconnectDimming::ReconnectDimming(QWidget* picture, QObject* parent)
    : QObject(parent), picture_(picture), motion_(StageMotion::quick, 1, this) {
    motion_.onChange = [this](double value) {
        if (picture_) {
            // A spring may swing a little past its end; the picture's opacity stays within 0..1.
            setOpacity(picture_, std::clamp(value, 0.0, 1.0));
        }
    };
}

void ReconnectDimming::setReconnecting(bool reconnecting) {
    double target = reconnecting ? reconnectingOpacity : 1.0;
    if (picture_ && MotionValue::playsIn(picture_)) {
        motion_.setTarget(target);
    } else {
        motion_.jump(target);
    }
}

} // namespace obrisk
