/*
 * Hands input events to a shared set of sender functions. Touches and pinches follow one order:
 * the person's action is noted, the feedback generation fetched and touchesGo() asked, then the
 * event is sent, and only after that recorded for the overlay.
 */
#include "Devices/Android/Emulator/EmulatorInputView.h"

namespace obrisk {

EmulatorInputView::EmulatorInputView(std::shared_ptr<EmulatorViewInput> senders)
    : senders_(senders ? std::move(senders) : std::make_shared<EmulatorViewInput>()) { }

std::optional<std::uint32_t> EmulatorInputView::usageOfKeycode(std::uint32_t androidKeycode) {
    switch (androidKeycode) {
    case 66:
        return 0x28; // Return
    case 4: // the Escape key, which the phone takes as back
    case 111:
        return 0x29; // Escape
    case 67:
        return 0x2A; // Delete (backspace)
    case 61:
        return 0x2B; // Tab
    case 112:
        return 0x4C; // forward delete
    case 22:
        return 0x4F; // right
    case 21:
        return 0x50; // left
    case 20:
        return 0x51; // down
    case 19:
        return 0x52; // up
    default:
        return std::nullopt;
    }
}

bool EmulatorInputView::touchesGo() const {
    // Once touches are refused only the helper counts, even if the touch sender is still set.
    return senders_->touchesRefused ? static_cast<bool>(senders_->helper)
                                    : static_cast<bool>(senders_->touches);
}

void EmulatorInputView::scrollWheel(ShellPoint at, double dx, double dy, bool precise, bool gestureBegan) {
    if (precise) {
        // A trackpad's points become whole wheel steps first.
        InputView::scrollWheel(at, dx, dy, precise, gestureBegan);
        return;
    }
    // A position that has no fraction sends nothing.
    if (std::optional<ScreenFraction> point = fraction(at)) {
        senders_->wheel(point->x, point->y, dx, dy);
    }
}

void EmulatorInputView::sendTouch(TouchAction action, double x, double y) {
    notePerson(action);
    std::optional<std::uint64_t> generation = feedbackGeneration(action);
    // Asked before sending, so the answer describes the state the touch was sent in, even if
    // sending changes it.
    const bool goes = touchesGo();
    senders_->touch(action, x, y);
    // Without a generation the touch has still been sent; only the record is left out.
    if (goes && generation) {
        recordFeedback(action, 0, x, y, *generation);
    }
}

void EmulatorInputView::sendFingers(TouchAction action, ScreenFraction first, ScreenFraction second) {
    notePerson(action);
    std::optional<std::uint64_t> generation = feedbackGeneration(action);
    const bool goes = touchesGo();
    senders_->pinch(action, {first.x, first.y}, {second.x, second.y});
    if (!goes || !generation) {
        return;
    }
    if (action == TouchAction::up || action == TouchAction::cancel) {
        // The second finger leaves first, so the first finger's lift ends the touch.
        recordFeedback(action, 1, second.x, second.y, *generation);
        recordFeedback(action, 0, first.x, first.y, *generation);
    } else {
        // For the other actions finger 0 is recorded first, the reverse of the order at the end.
        recordFeedback(action, 0, first.x, first.y, *generation);
        recordFeedback(action, 1, second.x, second.y, *generation);
    }
}

void EmulatorInputView::sendText(std::string_view text) {
    senders_->text(text);
}

void EmulatorInputView::sendKeycode(std::uint32_t androidKeycode) {
    // A key code without a usage in the table is dropped silently.
    if (std::optional<std::uint32_t> usage = usageOfKeycode(androidKeycode)) {
        senders_->usage(*usage);
    }
}

void EmulatorInputView::sendScroll(double x, double y, std::int16_t dx, std::int16_t dy) {
    senders_->scroll(x, y, dx, dy);
}

} // namespace obrisk
