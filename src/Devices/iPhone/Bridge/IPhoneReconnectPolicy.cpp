#include "IPhoneReconnectPolicy.h"

namespace obrisk {

void IPhoneReconnectPolicy::receive(const IPhoneBridgeWire::FrameEvent& event) {
    if (ended_ || event.generation <= generation_) {
        return;
    }
    generation_ = event.generation;
    ready_ = false;
    if (event.kind == IPhoneBridgeWire::FrameEvent::Kind::reconnecting) {
        awaitingLink_ = true;
    } else {
        selected_ = event.link;
        awaitingLink_ = false;
    }
}

bool IPhoneReconnectPolicy::frameArrived(std::uint64_t generation) {
    if (ended_ || awaitingLink_ || ready_ || generation != generation_) {
        return false;
    }
    ready_ = true;
    return true;
}

void IPhoneReconnectPolicy::end() {
    ready_ = false;
    ended_ = true;
}

std::optional<std::string> IPhoneReconnectPolicy::linkName() const {
    if (!selected_) {
        return std::nullopt;
    }
    return *selected_ == "usb" ? "USB" : "Wi-Fi";
}

} // namespace obrisk
