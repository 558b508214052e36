#include "IPhoneInputView.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

std::optional<std::uint32_t> IPhoneInputView::usage(std::uint32_t androidKeycode) {
    switch (androidKeycode) {
    case 66: // Return and Enter
        return 0x28;
    case 4: // Escape (back)
        return 0x29;
    case 67: // Backspace
        return 0x2A;
    case 61: // Tab
        return 0x2B;
    case 112: // Forward Delete
        return 0x4C;
    case 22: // Right
        return 0x4F;
    case 21: // Left
        return 0x50;
    case 20: // Down
        return 0x51;
    case 19: // Up
        return 0x52;
    default:
        return std::nullopt;
    }
}

void IPhoneInputView::sendUsage(std::uint32_t usage) {
    if (send) {
        send(AgentWire::key(AgentWire::KeyAction::down, usage, 1));
    }
}

void IPhoneInputView::sendKeycode(std::uint32_t androidKeycode) {
    if (auto found = usage(androidKeycode)) {
        sendUsage(*found);
    }
}

void IPhoneInputView::lift() {
    ++liftGeneration_;
    if (!scrollPoint_) {
        return;
    }
    const ScreenFraction last = *scrollPoint_;
    scrollPoint_.reset();
    sendTouch(TouchAction::up, std::clamp(last.x, 0.0, 1.0), std::clamp(last.y, 0.0, 1.0));
}

void IPhoneInputView::releaseTouches() {
    lift();
    InputView::releaseTouches();
}

void IPhoneInputView::scrollWheel(ShellPoint at, double dx, double dy, bool precise, ScrollPhase phase) {
    const auto rect = screenRect ? screenRect() : std::nullopt;
    if (!rect || !(rect->width > 0) || !(rect->height > 0)) {
        return;
    }
    if (touching() || phase == ScrollPhase::momentum) {
        return;
    }
    if (phase == ScrollPhase::ended) {
        lift();
        return;
    }
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        return;
    }
    // The finger follows the content: scrolling down (negative deltas) drags it upwards.
    const double fx = precise ? dx / rect->width : dx * lineFraction * rect->height / rect->width;
    const double fy = precise ? dy / rect->height : dy * lineFraction;
    if (fx == 0 && fy == 0) {
        return;
    }
    if (!scrollPoint_) {
        const auto start = fraction(at);
        if (!start || start->x < 0 || start->x > 1 || start->y < 0 || start->y > 1) {
            return;
        }
        scrollPoint_ = ScreenFraction{std::clamp(start->x, 0.05, 0.95), std::clamp(start->y, 0.05, 0.95)};
        sendTouch(TouchAction::down, scrollPoint_->x, scrollPoint_->y);
    }
    const ScreenFraction next{scrollPoint_->x + fx, scrollPoint_->y + fy};
    const auto inBand = [](double value) { return value >= 0.02 && value <= 0.98; };
    if (!inBand(next.x) || !inBand(next.y)) {
        lift();
        return;
    }
    scrollPoint_ = next;
    sendTouch(TouchAction::move, next.x, next.y);
    const std::uint64_t generation = ++liftGeneration_;
    if (!scheduleLift) {
        lift();
        return;
    }
    scheduleLift(liftDelay, [this, generation] {
        if (generation == liftGeneration_) {
            lift();
        }
    });
}

} // namespace obrisk
