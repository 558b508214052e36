#include "Devices/Stream/InputView.h"

#include <algorithm>

namespace obrisk {

namespace inputview_detail {

using Action = AgentWire::TouchAction;

bool inside(ScreenFraction point) {
    return point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1;
}

ScreenFraction clampedFinger(ScreenFraction point) {
    return {PinchFingers::clampFinger(point.x), PinchFingers::clampFinger(point.y)};
}

// Half the distance between a trackpad pinch's fingers for its accumulated magnification: 0.1 at
// rest, kept within 0.02 and 0.45.
double halfSpread(double magnification) {
    const double scale = 1 + magnification;
    if (scale <= 0.05) {
        return 0.02;
    }
    const double spread = 0.2 * scale;
    if (spread <= 0.04) {
        return 0.02;
    }
    return std::min(spread, 0.9) * 0.5;
}

} // namespace inputview_detail

TouchFeedback& InputView::touchFeedback() const {
    return *touchFeedbackChannel();
}

const std::shared_ptr<TouchFeedback>& InputView::touchFeedbackChannel() const {
    return agentGate ? agentGate->touchFeedback() : fallbackTouchFeedback;
}

std::optional<ScreenFraction> InputView::fraction(ShellPoint at) const {
    std::optional<ShellRect> rect = screenRect ? screenRect() : std::nullopt;
    if (!rect || !(rect->width > 0) || !(rect->height > 0)) {
        return std::nullopt;
    }
    return ScreenFraction{(at.x - rect->x) / rect->width, (at.y - rect->y) / rect->height};
}

bool InputView::validPicture() const {
    return fraction({0, 0}).has_value();
}

void InputView::guide(std::optional<Fingers> fingers) {
    if (showGuide) {
        showGuide(fingers);
    }
}

// --- Sending ---------------------------------------------------------------------------------------

void InputView::notePerson(TouchAction action) {
    if (!agentGate) {
        return;
    }
    if (action == TouchAction::down) {
        agentGate->personDown();
    } else if (action == TouchAction::up || action == TouchAction::cancel) {
        agentGate->personUp();
    }
}

void InputView::deliverTouch(TouchAction action, std::uint8_t pointer, double x, double y,
                             std::optional<std::uint64_t> generation) {
    Message message = AgentWire::touch(action, pointer, x, y);
    std::function<void()> record;
    if (generation) {
        record = [channel = touchFeedbackChannel(), action, pointer, x, y, generation = *generation] {
            channel->record(touchPhaseOf(action), TouchSource::human, pointer, x, y, generation);
        };
    }
    if (acceptedTouchSend) {
        acceptedTouchSend(
            std::move(message), record ? std::move(record) : [] {});
    } else if (send) {
        send(std::move(message));
        if (record) {
            record();
        }
    }
}

std::optional<std::uint64_t> InputView::feedbackGeneration(TouchAction action) {
    if (action == TouchAction::down) {
        humanFeedbackGeneration_ = touchFeedback().generation();
    }
    std::optional<std::uint64_t> generation = humanFeedbackGeneration_;
    if (action == TouchAction::up || action == TouchAction::cancel) {
        humanFeedbackGeneration_.reset();
    }
    return generation;
}

void InputView::recordFeedback(TouchAction action, std::uint8_t pointer, double x, double y,
                               std::uint64_t generation) const {
    touchFeedback().record(touchPhaseOf(action), TouchSource::human, pointer, x, y, generation);
}

void InputView::sendTouch(TouchAction action, double x, double y) {
    notePerson(action);
    deliverTouch(action, 0, x, y, feedbackGeneration(action));
}

void InputView::sendFingers(TouchAction action, ScreenFraction first, ScreenFraction second) {
    notePerson(action);
    std::optional<std::uint64_t> generation = feedbackGeneration(action);
    if (action == TouchAction::up || action == TouchAction::cancel) {
        // The second finger first, so the first finger's lift ends the touch.
        deliverTouch(action, 1, second.x, second.y, generation);
        deliverTouch(action, 0, first.x, first.y, generation);
    } else {
        deliverTouch(action, 0, first.x, first.y, generation);
        deliverTouch(action, 1, second.x, second.y, generation);
    }
}

void InputView::sendText(std::string_view text) {
    if (send) {
        send(AgentWire::text(text));
    }
}

void InputView::sendKeycode(std::uint32_t androidKeycode) {
    // A full press for every key-down, repeats included; no meta state is ever sent.
    if (send) {
        send(AgentWire::key(AgentWire::KeyAction::down, androidKeycode, 0));
        send(AgentWire::key(AgentWire::KeyAction::up, androidKeycode, 0));
    }
}

void InputView::sendScroll(double x, double y, std::int16_t dx, std::int16_t dy) {
    if (send) {
        send(AgentWire::scroll(x, y, dx, dy));
    }
}

void InputView::releaseTouches() {
    if (!touching_) {
        return;
    }
    touching_ = false;
    if (!pinch_) {
        sendTouch(TouchAction::cancel, 0, 0);
        return;
    }
    PinchHold held = *pinch_;
    pinch_.reset();
    guide(std::nullopt);
    sendFingers(TouchAction::cancel, held.first, held.second);
}

// --- Mouse -----------------------------------------------------------------------------------------

void InputView::mouseDown(ShellPoint at, PointerModifiers modifiers) {
    using namespace inputview_detail;
    releaseTouches();
    std::optional<ScreenFraction> point = fraction(at);
    if (!point || !inside(*point)) {
        return;
    }
    std::optional<PinchFingers::Mode> mode =
        acceptsSecondFinger() ? PinchFingers::mode(modifiers, *point) : std::nullopt;
    touching_ = true;
    if (!mode) {
        sendTouch(TouchAction::down, point->x, point->y);
        return;
    }
    ScreenFraction first = clampedFinger(*point);
    ScreenFraction second = PinchFingers::second(first, *mode);
    pinch_ = PinchHold{mode, first, second};
    guide(Fingers{first, second});
    sendFingers(TouchAction::down, first, second);
}

void InputView::mouseDragged(ShellPoint at) {
    std::optional<ScreenFraction> point = fraction(at);
    if (!touching_ || !point) {
        return;
    }
    if (!pinch_ || !pinch_->mode) {
        sendTouch(TouchAction::move, point->x, point->y);
        return;
    }
    pinch_->first = inputview_detail::clampedFinger(*point);
    pinch_->second = PinchFingers::second(pinch_->first, *pinch_->mode);
    guide(Fingers{pinch_->first, pinch_->second});
    sendFingers(TouchAction::move, pinch_->first, pinch_->second);
}

void InputView::mouseUp(ShellPoint at, PointerModifiers modifiers) {
    std::optional<ScreenFraction> point = fraction(at);
    if (!touching_ || !point) {
        return;
    }
    if (!pinch_ || !pinch_->mode) {
        touching_ = false;
        sendTouch(TouchAction::up, point->x, point->y);
        return;
    }
    PinchHold held = *pinch_;
    pinch_.reset();
    touching_ = false;
    guide(std::nullopt);
    sendFingers(TouchAction::up, held.first, held.second);
    pointerMoved(at, modifiers); // the guide comes back while option is still held
}

void InputView::pointerMoved(std::optional<ShellPoint> at, PointerModifiers modifiers) {
    using namespace inputview_detail;
    if (pinch_) {
        return;
    }
    std::optional<ScreenFraction> point = at ? fraction(*at) : std::nullopt;
    if (acceptsSecondFinger() && !touching_ && point && inside(*point)) {
        if (std::optional<PinchFingers::Mode> mode = PinchFingers::mode(modifiers, *point)) {
            ScreenFraction first = clampedFinger(*point);
            guide(Fingers{first, PinchFingers::second(first, *mode)});
            return;
        }
    }
    guide(std::nullopt);
}

void InputView::pointerExited() {
    if (!pinch_) {
        guide(std::nullopt);
    }
}

// --- Trackpad --------------------------------------------------------------------------------------

bool InputView::magnify(MagnifyPhase phase, double magnification, ShellPoint pointer) {
    using namespace inputview_detail;
    if (!acceptsSecondFinger()) {
        return false;
    }
    const bool trackpadPinch = pinch_ && !pinch_->mode;
    switch (phase) {
    case MagnifyPhase::began: {
        std::optional<ScreenFraction> point = fraction(pointer);
        if (touching_ || !point || !inside(*point)) {
            break;
        }
        const double column = std::clamp(point->x, 0.12, 0.88);
        const double row = PinchFingers::clampFinger(point->y);
        PinchHold hold{std::nullopt, {column - 0.1, row}, {column + 0.1, row}, *point, 0};
        touching_ = true;
        pinch_ = hold;
        guide(Fingers{hold.first, hold.second});
        sendFingers(TouchAction::down, hold.first, hold.second);
        break;
    }
    case MagnifyPhase::changed: {
        if (!trackpadPinch) {
            break;
        }
        const double total = pinch_->magnification + magnification;
        const double half = halfSpread(total);
        const double column = std::min(1 - PinchFingers::edgeMargin - half,
                                       std::max(pinch_->center.x, half + PinchFingers::edgeMargin));
        const double row = PinchFingers::clampFinger(pinch_->center.y);
        pinch_->first = {column - half, row};
        pinch_->second = {column + half, row};
        pinch_->magnification = total;
        guide(Fingers{pinch_->first, pinch_->second});
        sendFingers(TouchAction::move, pinch_->first, pinch_->second);
        break;
    }
    case MagnifyPhase::ended:
    case MagnifyPhase::cancelled: {
        if (!trackpadPinch) {
            break;
        }
        PinchHold held = *pinch_;
        pinch_.reset();
        touching_ = false;
        guide(std::nullopt);
        sendFingers(phase == MagnifyPhase::ended ? TouchAction::up : TouchAction::cancel, held.first,
                    held.second);
        break;
    }
    case MagnifyPhase::other:
        break;
    }
    return true;
}

void InputView::scrollWheel(ShellPoint at, double dx, double dy, bool precise, bool gestureBegan) {
    std::optional<ScreenFraction> point = fraction(at);
    if (!point) {
        return;
    }
    if (gestureBegan || !precise) {
        notches_ = {};
    }
    if (std::optional<ScrollMapping::Steps> steps = notches_.take(dx, dy, precise)) {
        sendScroll(point->x, point->y, steps->x, steps->y);
    }
}

// --- Keyboard and focus ----------------------------------------------------------------------------

bool InputView::keyDown(std::optional<std::uint32_t> androidKeycode, std::string_view text, bool command) {
    if (androidKeycode) {
        sendKeycode(*androidKeycode);
        return true;
    }
    if (command) {
        return false;
    }
    if (!text.empty()) {
        sendText(text);
    }
    return true;
}

bool InputView::paste(const std::optional<std::string>& pasteboardText) {
    if (!pasteboardText) {
        return false;
    }
    sendText(*pasteboardText);
    return true;
}

void InputView::focusLost() {
    releaseTouches();
    guide(std::nullopt);
}

void InputView::setPaused(bool paused) {
    const bool pausing = paused && !paused_;
    paused_ = paused;
    if (pausing) {
        releaseTouches();
        if (resignFocus) {
            resignFocus();
        }
    }
}

} // namespace obrisk
