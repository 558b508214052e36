#include "Devices/Android/Stream/AndroidBackendParts.h"

#include "Devices/Android/Link/AgentInputGate.h"
#include "Devices/Android/Stream/AgentVideoReader.h"

namespace obrisk {

namespace backendPartsDetail {

// Shows nothing: a headless stream is read, decoded and measured all the same.
class NoDisplay final : public AgentVideoDisplay {
public:
    void show(const std::shared_ptr<const DecodedPicture>&) override { }
    void flush() override { }
};

} // namespace backendPartsDetail

HeadlessAndroidView::HeadlessAndroidView() : display_(std::make_shared<backendPartsDetail::NoDisplay>()) { }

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
