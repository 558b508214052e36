/*
 * Carries out an agent's gestures, key presses and typing on one simulator. These operations take
 * a pass from the gate and check that the input route has not been taken over before they send
 * anything to the SimHID, while pressUsage() goes to it directly. Gesture points are turned to
 * portrait, clamped to the screen and paced by their sample times; keys go out as presses or as
 * down and up pairs. A stop request takes effect in the sleeps between events, so what is held
 * down there has to be released before the stop is passed on.
 */
#include "Devices/Simulator/Controller/SimAgentInput.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Controller/ControllerGate.h"
#include "Devices/Simulator/Controller/SimControlRules.h"
#include "Devices/Simulator/Controller/SimOrientationState.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Input/SimInputRoute.h"
#include "Devices/Simulator/Input/SimKeyboard.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Graphemes.h"

#include <algorithm>

namespace obrisk {

namespace simagentinput_detail {

// Keeps a coordinate on the screen: 1.2 becomes 1 and -0.1 becomes 0.
double clamped(double value) {
    return std::clamp(value, 0.0, 1.0);
}

SimHID::Point clamped(SimHID::Point point) {
    return {clamped(point.x), clamped(point.y)};
}

// Sent on the consumer page; on the keyboard page the same number is the alt modifier below.
constexpr std::uint32_t muteUsage = 0xE2;
// How long typing waits for the phone to confirm it took the keys.
constexpr Clock::Duration keysTaken = std::chrono::seconds(2);

std::uint32_t modifierUsage(ControlModifier modifier) {
    switch (modifier) {
    case ControlModifier::shift:
        return 0xE1;
    case ControlModifier::control:
        return 0xE0;
    case ControlModifier::alt:
        return 0xE2;
    case ControlModifier::command:
        return 0xE3;
    }
    // A value that none of the cases name falls back to shift.
    return 0xE1;
}

} // namespace simagentinput_detail

SimAgentInput::SimAgentInput(std::shared_ptr<SimHID> hid, std::shared_ptr<SimInputRoute> route, bool isWatch,
                             ControllerGate& gate, const SimOrientationState& orientation, Clock& clock,
                             std::function<void()> afterGesture)
    : hid_(std::move(hid)), route_(std::move(route)), isWatch_(isWatch), gate_(gate),
      orientation_(orientation), clock_(clock), afterGesture_(std::move(afterGesture)) { }

// Gives no answer when dtuhidd carries the input or there is no route, the same two cases in which
// checkTakeover() lets a call through. Otherwise it returns what the route reports, without
// awaiting a check.
std::optional<bool> SimAgentInput::takenOver() const {
    if (hid_->usesDTUHID() || !route_) {
        return std::nullopt;
    }
    return route_->taken();
}

void SimAgentInput::prewarmTakeover() {
    if (!hid_->usesDTUHID() && route_) {
        route_->prewarm(takeoverMaxAge);
    }
}

boost::asio::awaitable<void> SimAgentInput::checkTakeover() {
    if (hid_->usesDTUHID() || !route_) {
        co_return;
    }
    bool taken = co_await route_->isTakenOver(takeoverMaxAge);
    if (taken) {
        throw ControlError::unavailable(takenOverText);
    }
}

boost::asio::awaitable<void> SimAgentInput::pause(Clock::Duration duration) {
    co_await clock_.sleep(duration);
}

// --- Gestures --------------------------------------------------------------------------------------

boost::asio::awaitable<void> SimAgentInput::perform(ControlGesture gesture, std::stop_token stop) {
    // Held in a local across the awaits, so the call counts as in flight until the coroutine ends,
    // by return or by throw.
    ControllerGate::Pass pass = gate_.enter("perform(_:)");
    co_await checkTakeover();
    co_await run(std::move(gesture), std::move(stop));
}

boost::asio::awaitable<void> SimAgentInput::run(ControlGesture gesture, std::stop_token stop) {
    using namespace simagentinput_detail;
    // A gesture may have turned the app in front; carried out or failed, the shape is read again.
    struct RefreshAfter {
        // The destructor runs on every way out from here, the refusals below included. It reads
        // the callback through a reference, so this object must outlive the coroutine.
        const std::function<void()>& refresh;
        ~RefreshAfter() {
            if (refresh) {
                refresh();
            }
        }
    } refreshAfter{afterGesture_};
    const auto& samples = gesture.samples;
    if (samples.empty()) {
        throw ControlError::failed("A gesture needs at least one point.");
    }
    bool twoFingers = hid_->usesDTUHID();
    if (samples.front().second && !twoFingers) {
        throw ControlError::unsupported(
            "Two fingers need the simulator's dtuhidd input, which this runtime doesn't have.");
    }
    // No epoch means the agent may not touch the screen now. Each touch below carries the one
    // given, which lets the input refuse the rest of the gesture when a person steps in.
    std::optional<std::int64_t> epoch = co_await hid_->agentBegin();
    if (!epoch) {
        throw ControlError::busy("A person is using the screen.");
    }
    TouchFeedback& feedback = hid_->touchFeedback();
    // Read once, so that every mark of this gesture is recorded under the generation it began in.
    std::uint64_t generation = feedback.generation();
    // Fixed for the whole gesture: if the screen turns midway, the remaining points are still
    // converted like the first.
    ControlOrientation orientation = orientation_.current();
    // The first point alone decides the edge, so a swipe that starts at an edge keeps it when the
    // finger is in the middle of the screen.
    SimHID::Edge edge =
        SimControlRules::edgeOf(SimControlRules::toPortrait(samples.front().point, orientation));
    Clock::TimePoint start = clock_.now();

    // Sends one phase of sample `at`, recording the agent's fingers as the agent gave them; the
    // awaited answer is whether the input took it.
    auto send = [&](std::size_t at, SimHID::Phase phase, TouchPhase shown) {
        const auto& sample = samples[at];
        // The previous sample's second finger decides how finger 1 is recorded: new now is a down,
        // in both is a move, gone now is an up. Second fingers of none, A, B, none over four
        // samples record nothing, down, move, up. When the gesture itself ends or is cancelled,
        // that phase is used instead.
        const std::optional<UnitPoint> before = at > 0 ? samples[at - 1].second : std::nullopt;
        std::optional<SimHID::Point> second;
        if (sample.second) {
            second = clamped(SimControlRules::toPortrait(*sample.second, orientation));
        }
        // The capture copies the sample although the local is a reference, so the record can run
        // after this call has moved on. Only the feedback is reached by reference.
        SimHID::AfterDispatch record = [&feedback, generation, sample, before, shown, twoFingers] {
            feedback.record(shown, TouchSource::agent, 0, sample.point.x, sample.point.y, generation);
            if (!twoFingers) {
                return;
            }
            if (sample.second) {
                TouchPhase phase = shown == TouchPhase::down || shown == TouchPhase::move
                                       ? (before ? TouchPhase::move : TouchPhase::down)
                                       : shown;
                feedback.record(phase, TouchSource::agent, 1, sample.second->x, sample.second->y, generation);
            } else if (before) {
                TouchPhase phase = shown == TouchPhase::cancel ? TouchPhase::cancel : TouchPhase::up;
                // The current sample has no place for this finger, so its mark ends where it last
                // was.
                feedback.record(phase, TouchSource::agent, 1, before->x, before->y, generation);
            }
        };
        return hid_->agentTouch(phase, clamped(SimControlRules::toPortrait(sample.point, orientation)),
                                second, edge, *epoch, std::move(record));
    };

    for (std::size_t at = 0; at < samples.size(); ++at) {
        if (at > 0) {
            // Due times count from the start of the gesture, not from the previous sample, so
            // delays do not add up: if the sample for 100 ms goes out at 110, the one for 120
            // waits 10 ms, not 20. A sample that is already late goes out at once.
            Clock::TimePoint due = start + std::chrono::milliseconds(samples[at].atMilliseconds);
            Clock::Duration wait = due - clock_.now();
            if (wait > Clock::Duration::zero()) {
                // C++ allows no co_await inside a catch handler, so the exception is kept and the
                // finger is lifted after it.
                std::exception_ptr interrupted;
                try {
                    co_await clock_.sleep(wait, stop);
                } catch (const Cancelled&) {
                    interrupted = std::current_exception();
                }
                if (interrupted) {
                    // Ends the touch that the first sample began; without this a stop would leave
                    // the finger down. The lift goes to the place of the sample being waited for,
                    // and its answer is ignored because the stop is reported either way.
                    co_await send(at, SimHID::Phase::up, TouchPhase::cancel);
                    std::rethrow_exception(interrupted);
                }
            }
        }
        // Two samples give down, up and three give down, move, up. A lone sample is not counted as
        // last: it goes down in the loop and is lifted at the same point after it.
        bool last = at + 1 == samples.size() && samples.size() > 1;
        SimHID::Phase phase = at == 0 ? SimHID::Phase::down : last ? SimHID::Phase::up : SimHID::Phase::move;
        TouchPhase shown = at == 0 ? TouchPhase::down : last ? TouchPhase::up : TouchPhase::move;
        if (!co_await send(at, phase, shown)) {
            throw ControlError::busy("A person took over the screen.");
        }
    }
    if (samples.size() == 1) {
        co_await send(0, SimHID::Phase::up, TouchPhase::up);
    }
}

// --- Keys and typing -------------------------------------------------------------------------------

boost::asio::awaitable<void> SimAgentInput::press(ControlKey key, std::stop_token stop) {
    // Tested before the gate, so a key this device lacks is reported as unsupported even when the
    // session has ended.
    if (auto reason = SimControlRules::unsupportedReason(key, isWatch_)) {
        throw ControlError::unsupported(*reason);
    }
    ControllerGate::Pass pass = gate_.enter("press(_:)");
    co_await checkTakeover();
    SimKeyboard::Action action = SimKeyboard::action(key);
    switch (action.kind) {
    case SimKeyboard::Action::Kind::consumer:
        hid_->press(SimKeyboard::consumerPage, action.usage);
        break;
    case SimKeyboard::Action::Kind::keyboard:
        hid_->usage(SimKeyboard::keyboardPage, action.usage, true);
        hid_->usage(SimKeyboard::keyboardPage, action.usage, false);
        break;
    case SimKeyboard::Action::Kind::crown:
        hid_->crown(action.crownDelta, 5);
        co_await clock_.sleep(std::chrono::milliseconds(96), stop);
        break;
    case SimKeyboard::Action::Kind::back: {
        // From the left edge of the screen as shown, whatever the orientation.
        ControlGesture swipe = ControlGesture::swipe({0, 0.5}, {0.7, 0.5}, 220, 10);
        // Calls run() because the pass is already held: perform() would enter the gate a second
        // time, and would throw if it had closed in between.
        co_await run(std::move(swipe), std::move(stop));
        break;
    }
    case SimKeyboard::Action::Kind::recents:
        hid_->press(SimKeyboard::consumerPage, 64);
        // Stopped here, the second press that opens the switcher is never sent.
        co_await clock_.sleep(std::chrono::milliseconds(160), stop);
        hid_->press(SimKeyboard::consumerPage, 64);
        break;
    }
}

void SimAgentInput::pressUsage(std::uint32_t page, std::uint32_t usage) {
    hid_->press(page, usage);
}

boost::asio::awaitable<void>
SimAgentInput::pressNamed(std::string name, std::vector<ControlModifier> modifiers, std::stop_token stop) {
    using namespace simagentinput_detail;
    // An unknown name is not refused yet: with modifiers the branch below does so, and without
    // them "mute" is tried first.
    std::optional<ControlKey> key = choiceFromRaw<ControlKey>(name);
    if (!modifiers.empty()) {
        std::optional<SimKeyboard::Action> action;
        if (key) {
            action = SimKeyboard::action(*key);
        }
        if (!action || action->kind != SimKeyboard::Action::Kind::keyboard) {
            throw ControlError::unsupported("Modifiers require a keyboard key, not a hardware button.");
        }
        std::vector<std::uint32_t> held;
        for (ControlModifier modifier : modifiers) {
            held.push_back(modifierUsage(modifier));
        }
        ControllerGate::Pass pass = gate_.enter("pressNamed(_:modifiers:)");
        co_await checkTakeover();
        constexpr std::uint32_t page = SimKeyboard::keyboardPage;
        for (std::uint32_t usage : held) {
            hid_->usage(page, usage, true);
        }
        hid_->usage(page, action->usage, true);
        hid_->usage(page, action->usage, false);
        // Releases run in the reverse order of the presses: command and shift go down as 0xE3,
        // 0xE1, then the key, and come up as the key, 0xE1, 0xE3. Nothing is awaited in between,
        // so a stop cannot leave a modifier held.
        for (auto usage = held.rbegin(); usage != held.rend(); ++usage) {
            hid_->usage(page, *usage, false);
        }
        co_return;
    }
    if (name == "mute") {
        ControllerGate::Pass pass = gate_.enter("pressNamed(_:modifiers:)");
        co_await checkTakeover();
        hid_->press(SimKeyboard::consumerPage, muteUsage);
        co_return;
    }
    if (!key) {
        throw ControlError::unsupported("Simulator has no verified " + name + " key path.");
    }
    // press() enters the gate and checks the takeover itself, so neither is done on this path.
    co_await press(*key, std::move(stop));
}

boost::asio::awaitable<void> SimAgentInput::type(std::string text, std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("type(_:)");
    // Checked before any key is sent, so refused text leaves nothing half typed.
    SimControlRules::validateKeyboardText(text);
    co_await checkTakeover();
    std::string typed;
    typed.reserve(text.size());
    // Turns "a\r\nb" into "a\nb" and keeps a lone \r. This has to come before the split below,
    // since Unicode treats the pair as one grapheme.
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            continue; // the pair types one Enter, from its line feed
        }
        typed += text[at];
    }
    bool first = true;
    for (std::string_view character : graphemes(typed)) {
        if (!first) {
            // A stop here leaves the rest unsent; what was queued still goes out.
            co_await clock_.sleep(std::chrono::milliseconds(16), stop);
        }
        first = false;
        // A character with no key is passed over, and the rest of the text is still typed.
        auto key = SimKeyboard::usage(character);
        if (!key) {
            continue;
        }
        // Each shifted character brings its own shift down and up: "AB" presses shift twice, and
        // it is never held during the pause between characters.
        if (key->shifted) {
            hid_->usage(SimKeyboard::keyboardPage, SimKeyboard::leftShift, true);
        }
        hid_->usage(SimKeyboard::keyboardPage, key->usage, true);
        hid_->usage(SimKeyboard::keyboardPage, key->usage, false);
        if (key->shifted) {
            hid_->usage(SimKeyboard::keyboardPage, SimKeyboard::leftShift, false);
        }
    }
    // The keys are queued: the call returns once the phone has taken the last of them, so that what
    // the agent reads next (a screenshot, the text) can show all of it.
    co_await hid_->delivered(simagentinput_detail::keysTaken);
}

boost::asio::awaitable<void> SimAgentInput::clearFocusedField(ControlNode field, std::stop_token stop) {
    // The node is only checked, never addressed: the keys go to whatever has the focus, so the
    // caller's node must still describe the screen.
    if (field.role != "field" || !field.focused || !field.enabled) {
        throw ControlError::failed("Only an enabled, focused text field can be cleared.");
    }
    ControllerGate::Pass pass = gate_.enter("clearFocusedField(_:)");
    co_await checkTakeover();
    constexpr std::uint32_t command = 0xE3;
    constexpr std::uint32_t letterA = 0x04;
    constexpr std::uint32_t deleteKey = 0x2A;
    constexpr std::uint32_t page = SimKeyboard::keyboardPage;
    // Command-A selects the whole content and one delete then removes it, so the length of the
    // text does not matter.
    hid_->usage(page, command, true);
    hid_->usage(page, letterA, true);
    std::exception_ptr interrupted;
    try {
        co_await clock_.sleep(std::chrono::milliseconds(30), stop);
    } catch (const Cancelled&) {
        interrupted = std::current_exception();
    }
    // Both keys are released before a stop is passed on; a command key left down would turn later
    // typing into shortcuts.
    hid_->usage(page, letterA, false);
    hid_->usage(page, command, false);
    if (interrupted) {
        std::rethrow_exception(interrupted);
    }
    // A stop during the hold never gets here: the text may be left selected, but it is not
    // deleted.
    hid_->press(page, deleteKey);
    hid_->usage(page, letterA, false);
    hid_->usage(page, command, false);
}

} // namespace obrisk
