#include "Devices/Android/Stream/AndroidBackendParts.h"

#include "Devices/Stream/InputGate.h"

namespace obrisk {

void HeadlessAndroidView::releaseTouches() {
    if (touching_) {
        touching_ = false;
        if (send_) {
            send_(AgentWire::touch(AgentWire::TouchAction::cancel, 0, 0, 0));
        }
        if (gate_) {
            gate_->personUp();
        }
    }
}

bool HeadlessAndroidView::personSends(AgentWire::Bytes message) const {
    if (!send_) {
        return false;
    }
    send_(std::move(message));
    return true;
}

void HeadlessAndroidView::setTouching(bool touching) {
    touching_ = touching;
    if (gate_) {
        if (touching) {
            gate_->personDown();
        } else {
            gate_->personUp();
        }
    }
}

} // namespace obrisk
