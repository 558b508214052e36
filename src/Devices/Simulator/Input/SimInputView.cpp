/*
 * Translates pointer, text and scroll events of a shown simulator screen into SimHID calls. Single
 * touches, scroll drags and releaseTouches go through sendTouch, two-finger ones through
 * sendFingers; both rotate the point to portrait and attach a feedback step that runs after the
 * dispatch. touching_, last_ and lastShown_ remember the current touch so it can be cancelled
 * later, and scrolling_ tells a wheel drag from a mouse drag. Without a hid the state still
 * changes, but nothing is sent.
 */
#include "Devices/Simulator/Input/SimInputView.h"

#include "Devices/Simulator/Input/SimKeyboard.h"

#include <algorithm>
#include <string>

namespace obrisk {

namespace siminput_detail {

TouchPhase feedbackPhase(SimInputView::Action action) {
    switch (action) {
    case SimInputView::Action::down:
        return TouchPhase::down;
    case SimInputView::Action::move:
        return TouchPhase::move;
    case SimInputView::Action::up:
        return TouchPhase::up;
    case SimInputView::Action::cancel:
        return TouchPhase::cancel;
    }
    return TouchPhase::cancel;
}

// One code point from UTF-8 at `at`, advancing it; U+FFFD for a broken sequence.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    auto byte = static_cast<unsigned char>(text[at++]);
    if (byte < 0x80) {
        return byte;
    }
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // The mask keeps the payload bits of the lead byte: for C3 A9, 0x1F leaves 3, and 3 << 6 |
    // 0x29 is E9, the letter é.
    char32_t value = byte & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        value = (value << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    // With no extra bytes this was a stray continuation byte.
    return extra == 0 ? 0xFFFD : value;
}

} // namespace siminput_detail

// Maps a fraction of the picture as shown to one of the portrait screen: (0.2, 0.3) becomes (0.7,
// 0.2) in landscapeLeft and (0.3, 0.8) in landscapeRight.
SimHID::Point SimInputView::toDevice(ControlOrientation orientation, double x, double y) {
    switch (orientation) {
    case ControlOrientation::portrait:
        return {x, y};
    case ControlOrientation::landscapeLeft:
        return {1 - y, x};
    case ControlOrientation::portraitUpsideDown:
        return {1 - x, 1 - y};
    case ControlOrientation::landscapeRight:
        return {y, 1 - x};
    }
    return {x, y};
}

TouchFeedback& SimInputView::touchFeedback() {
    return hid ? hid->touchFeedback() : fallback_;
}

// Builds the record to run once the touch is dispatched, with the point as shown, not rotated. It
// carries the generation read at touch-down, so the whole touch belongs to one generation; without
// a touch-down before it, the result is empty.
SimHID::AfterDispatch SimInputView::feedbackStep(Action action, int pointer, double x, double y) {
    if (action == Action::down) {
        humanFeedbackGeneration_ = touchFeedback().generation();
    }
    std::optional<std::uint64_t> generation = humanFeedbackGeneration_;
    // The end of pointer 0 closes the touch, so a second finger's last step has to be built before
    // this one.
    if ((action == Action::up || action == Action::cancel) && pointer == 0) {
        humanFeedbackGeneration_.reset();
    }
    if (!generation) {
        return {};
    }
    TouchFeedback* channel = &touchFeedback();
    std::shared_ptr<SimInputSink> keep = hid; // the channel lives as long as its input
    TouchPhase phase = siminput_detail::feedbackPhase(action);
    return [channel, keep, phase, pointer, x, y, generation = *generation] {
        channel->record(phase, TouchSource::human, pointer, x, y, generation);
    };
}

void SimInputView::sendTouch(Action action, double x, double y) {
    SimHID::AfterDispatch feedback = feedbackStep(action, 0, x, y);
    SimHID::Point point = toDevice(orientation ? orientation() : ControlOrientation::portrait, x, y);
    SimHID::Phase phase = SimHID::Phase::up;
    switch (action) {
    case Action::down:
        if (onTouchDown) {
            onTouchDown();
        }
        last_ = point;
        lastShown_ = {x, y};
        touching_ = true;
        phase = SimHID::Phase::down;
        break;
    case Action::move:
        last_ = point;
        lastShown_ = {x, y};
        phase = SimHID::Phase::move;
        break;
    case Action::up:
        touching_ = false;
        break;
    case Action::cancel:
        touching_ = false;
        // A cancel goes out as an up at the last point sent, already rotated, so a change of
        // orientation since then can't move the lift elsewhere. The feedback still says cancel.
        point = last_;
        break;
    }
    if (hid) {
        hid->touch(phase, point.x, point.y, std::nullopt, std::move(feedback));
    }
}

void SimInputView::sendFingers(Action action, SimHID::Point first, SimHID::Point second) {
    SimHID::AfterDispatch firstStep, secondStep;
    // The second finger goes first on the way up, because building the first finger's step clears
    // the generation that both need.
    if (action == Action::up || action == Action::cancel) {
        secondStep = feedbackStep(action, 1, second.x, second.y);
        firstStep = feedbackStep(action, 0, first.x, first.y);
    } else {
        firstStep = feedbackStep(action, 0, first.x, first.y);
        secondStep = feedbackStep(action, 1, second.x, second.y);
    }
    ControlOrientation now = orientation ? orientation() : ControlOrientation::portrait;
    SimHID::Point a = toDevice(now, first.x, first.y);
    SimHID::Point b = toDevice(now, second.x, second.y);
    SimHID::Phase phase = SimHID::Phase::up;
    if (action == Action::down) {
        if (onTouchDown) {
            onTouchDown();
        }
        last_ = a;
        lastShown_ = first;
        touching_ = true;
        phase = SimHID::Phase::down;
    } else if (action == Action::move) {
        last_ = a;
        lastShown_ = first;
        phase = SimHID::Phase::move;
    } else {
        touching_ = false;
    }
    if (hid) {
        bool firstFirst = action == Action::down || action == Action::move;
        // Both fingers travel in one message, so one callback runs both records, in the order in
        // which they were built.
        hid->touch(phase, a.x, a.y, b, [firstStep, secondStep, firstFirst] {
            const SimHID::AfterDispatch& one = firstFirst ? firstStep : secondStep;
            const SimHID::AfterDispatch& two = firstFirst ? secondStep : firstStep;
            if (one) {
                one();
            }
            if (two) {
                two();
            }
        });
    }
}

void SimInputView::releaseTouches() {
    // Without a touch in progress this does nothing, so it can be called repeatedly. The shown
    // point is for the feedback; the device gets last_.
    if (touching_) {
        sendTouch(Action::cancel, lastShown_.x, lastShown_.y);
    }
}

void SimInputView::sendUsage(std::uint32_t usage) {
    if (hid) {
        hid->usage(SimKeyboard::keyboardPage, usage, true);
        hid->usage(SimKeyboard::keyboardPage, usage, false);
    }
}

void SimInputView::sendText(std::string_view text) {
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops the CR of a CR LF pair, so a line end counts as one character; a CR on its own
        // stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        unified.push_back(text[i]);
    }
    bool skipped = false;
    for (std::size_t at = 0; at < unified.size();) {
        auto key = SimKeyboard::usage(siminput_detail::nextCodePoint(unified, at));
        if (!key) {
            // Noted even without a hid, and reported once after the loop however many characters
            // had no key.
            skipped = true;
            continue;
        }
        if (!hid) {
            continue;
        }
        // Shift goes down before the key and up after it for each character, so "AB" presses it
        // twice and a following "c" is typed without it.
        if (key->shifted) {
            hid->usage(SimKeyboard::keyboardPage, SimKeyboard::leftShift, true);
        }
        hid->usage(SimKeyboard::keyboardPage, key->usage, true);
        hid->usage(SimKeyboard::keyboardPage, key->usage, false);
        if (key->shifted) {
            hid->usage(SimKeyboard::keyboardPage, SimKeyboard::leftShift, false);
        }
    }
    if (skipped && onSkippedText) {
        onSkippedText();
    }
}

// False only when the crown isn't in use here. A scroll that is too small, or comes from momentum,
// still returns true though nothing turns.
bool SimInputView::scrollCrown(double scrollingDeltaY, bool precise, bool hasMomentum) {
    if (!turnsCrown) {
        return false;
    }
    if (hasMomentum) {
        return true;
    }
    if (auto delta = SimCrown::delta(scrollingDeltaY, precise); delta && hid) {
        hid->crown(*delta, 1);
    }
    return true;
}

} // namespace obrisk

namespace obrisk {

// Turns wheel and trackpad scrolling into a finger drag. Phased events share one long touch, from
// the first began or changed to ended; events without a phase become a complete swipe each.
bool SimInputView::scrollPicture(SimHID::Point at, double dx, double dy, ScrollPhase phase) {
    auto inside = [](SimHID::Point p) {
        return SimHID::Point{std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0)};
    };
    // sendTouch sets touching_ for scroll drags too, so only scrolling_ shows whose touch it is.
    if (touching_ && !scrolling_) {
        return false; // the mouse is dragging; the wheel waits for it
    }
    switch (phase) {
    case ScrollPhase::momentum:
        return true;
    case ScrollPhase::began:
    case ScrollPhase::changed:
        // A changed without a began starts the touch as well.
        if (!scrolling_) {
            scrolling_ = true;
            scrollAt_ = inside(at);
            sendTouch(Action::down, scrollAt_.x, scrollAt_.y);
        }
        if (dx != 0 || dy != 0) {
            // Adds up from the held point, not from the pointer, and drops what passes the edge:
            // from y 0.95, +0.2 gives 1.0, and a following -0.1 gives 0.9.
            scrollAt_ = inside({scrollAt_.x + dx, scrollAt_.y + dy});
            sendTouch(Action::move, scrollAt_.x, scrollAt_.y);
        }
        return true;
    case ScrollPhase::ended:
        if (scrolling_) {
            scrolling_ = false;
            // Lifts where the drag had got to; the pointer's own position plays no part.
            sendTouch(Action::up, scrollAt_.x, scrollAt_.y);
        }
        return true;
    case ScrollPhase::none:
        break;
    }
    if (dx == 0 && dy == 0) {
        return true;
    }
    // One swipe in three steps, so the phone sees a drag rather than a tap.
    SimHID::Point start = inside(at);
    SimHID::Point end = inside({start.x + dx, start.y + dy});
    sendTouch(Action::down, start.x, start.y);
    // From y 0.5 with dy 0.2, the moves go to 0.6 and 0.7, and the finger lifts at 0.7.
    sendTouch(Action::move, (start.x + end.x) / 2, (start.y + end.y) / 2);
    sendTouch(Action::move, end.x, end.y);
    sendTouch(Action::up, end.x, end.y);
    return true;
}

} // namespace obrisk
