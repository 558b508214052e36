/*
 * Turns the events of both input routes, and the port's rotation message, into calls on the phone.
 * Events that carry a usage page meet in one mapping, and touch points go through the phone's
 * panel conversion. Legacy touches say only whether the finger lifted, so the phase comes from the
 * touch before, and they must be taken in order.
 */
#include "DaemonInput.h"

#include <cstring>

namespace obrisk::testbed {

namespace {

std::optional<PhoneOrientation> daemonOrientation(std::uint32_t code) {
    switch (code) {
    case 1:
        return PhoneOrientation::portrait;
    case 2:
        return PhoneOrientation::portraitUpsideDown;
    case 3:
        return PhoneOrientation::landscapeLeft;
    case 4:
        return PhoneOrientation::landscapeRight;
    default:
        return std::nullopt;
    }
}

// Copied because the offset may be unaligned. There is no bounds check: the caller must make sure
// four bytes follow the offset.
std::uint32_t daemonWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, 4);
    return word;
}

} // namespace

void DaemonInput::take(const SimTouch& touch) {
    PhoneTouchPhase phase = touch.phase == SimTouchPhase::down ? PhoneTouchPhase::down
                            : touch.phase == SimTouchPhase::up ? PhoneTouchPhase::up
                                                               : PhoneTouchPhase::move;
    phone_.touch(phase, phone_.fromPanel(touch.point.x, touch.point.y), touch.edge == SimEdge::bottom);
}

void DaemonInput::take(const SimKeyboardKey& key) {
    phone_.key(key.usage, key.pressed);
}

void DaemonInput::take(const SimButton& button) {
    usage(button.page, button.usage, button.pressed);
}

// Page 7 codes pass on as keys, and four codes of page 12 are buttons. Anything else is ignored.
void DaemonInput::usage(std::uint32_t page, std::uint32_t code, bool down) {
    if (page == 7) {
        phone_.key(code, down);
        return;
    }
    if (page != 12) {
        return;
    }
    switch (code) {
    case 64:
        phone_.button(PhoneButton::home, down);
        return;
    case 48:
        phone_.button(PhoneButton::lock, down);
        return;
    case 233:
        phone_.button(PhoneButton::volumeUp, down);
        return;
    case 234:
        phone_.button(PhoneButton::volumeDown, down);
        return;
    default:
        return;
    }
}

void DaemonInput::take(const SimLegacyTouch& touch) {
    PhoneTouchPhase phase;
    // Identity 5 sent twice, lifted, then sent again gives down, move, up, down: the lift makes
    // the next touch a new one even under the same identity.
    if (touch.lifted) {
        phase = PhoneTouchPhase::up;
        legacyTouching_ = false;
    } else if (!legacyTouching_ || touch.identity != legacyIdentity_) {
        phase = PhoneTouchPhase::down;
        legacyTouching_ = true;
        legacyIdentity_ = touch.identity;
    } else {
        phase = PhoneTouchPhase::move;
    }
    phone_.touch(phase, phone_.fromPanel(touch.point.x, touch.point.y), touch.edge);
}

void DaemonInput::take(const SimLegacyButton& button) {
    // Code 0 is home; every other code counts as lock.
    phone_.button(button.code == 0 ? PhoneButton::home : PhoneButton::lock, button.pressed);
}

void DaemonInput::take(const SimLegacyUsage& event) {
    usage(event.page, event.usage, event.pressed);
}

int DaemonInput::port(std::span<const std::uint8_t> message) {
    // The rotation message: id 123, event word 0x20032, the orientation code at 76.
    if (message.size() < 80 || daemonWord(message, 20) != 123 || daemonWord(message, 24) != 0x20032) {
        return 0x10000003;
    }
    // An unknown orientation code leaves the phone as it is and still answers 0.
    if (auto orientation = daemonOrientation(daemonWord(message, 76))) {
        phone_.setOrientation(*orientation);
        host_.log("", "Device rotated");
    }
    return 0;
}

} // namespace obrisk::testbed
