#pragma once

// The person's input over a streamed device's mirrored picture, as agent wire messages (the wire
// an Android agent reads; the emulator and the iPhone views turn them into their own): clicks and
// drags become one-finger touches, option-drags (mirrored or panned second finger) and trackpad pinches
// two-finger touches, scrolling whole wheel steps, special keys key presses and typed characters
// text. It tells the device's gate when the person touches, so a person always wins over an
// agent, and records the person's contacts for the show-touches overlay.
//
// The window's widget turns toolkit events into the calls below, with points in the widget's
// coordinates (y grows downwards); the owner (the device's backend) installs where messages go and
// where the picture lies:
//
//   InputView input;
//   input.send = [session](AgentWire::Bytes message) { session->send(std::move(message)); };
//   input.screenRect = [&] { return std::optional(videoView.screenRect()); };
//   input.agentGate = gate;
//   input.mouseDown({120, 300}, {});   input.mouseUp({120, 300}, {});
//
// Without a sender, input is dropped silently (the gate still hears of the person's touches).
// Positions are fractions of the shown picture, origin at its top left, not clamped: the message
// encoding clamps them. Main thread only; a touch sender's completion may run on any thread.

#include "AgentWire/AgentWire.h"
#include "Devices/Contract/MirrorGestures.h"
#include "Devices/Contract/ShellGeometry.h"
#include "Devices/Contract/TouchFeedback.h"
#include "Devices/Stream/InputGate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace obrisk {

class InputView {
public:
    using Message = AgentWire::Bytes;
    using TouchAction = AgentWire::TouchAction;
    using Fingers = std::pair<ScreenFraction, ScreenFraction>;

    // A two-finger touch held: a mouse pinch (with its mode) or a trackpad pinch (no mode, its
    // centre and accumulated magnification).
    struct PinchHold {
        std::optional<PinchFingers::Mode> mode;
        ScreenFraction first;
        ScreenFraction second;
        ScreenFraction center{0.5, 0.5};
        double magnification = 0;
        bool operator==(const PinchHold&) const = default;
    };

    enum class MagnifyPhase { began, changed, ended, cancelled, other };
    // Where a scroll event lies in its gesture; `momentum` is the glide after a trackpad flick.
    enum class ScrollPhase { began, changed, ended, momentum, none };

    virtual ~InputView() = default;

    // Set by the owner.
    std::function<void(Message)> send;
    // When set, touches go here instead of `send`; the owner calls the completion once the touch
    // was accepted for delivery (any thread).
    std::function<void(Message, std::function<void()>)> acceptedTouchSend;
    // Where the picture is shown, in the widget's coordinates.
    std::function<std::optional<ShellRect>()> screenRect;
    std::shared_ptr<InputGate> agentGate;
    // Set by the widget: shows the pinch guide at two fingers, or hides it (none).
    std::function<void(std::optional<Fingers>)> showGuide;
    // Set by the widget: gives up the keyboard focus (the view was paused).
    std::function<void()> resignFocus;
    // Where contacts are recorded without a gate.
    std::shared_ptr<TouchFeedback> fallbackTouchFeedback = std::make_shared<TouchFeedbackLog>();

    // The gate's channel when there is a gate, else the fallback.
    TouchFeedback& touchFeedback() const;
    const std::shared_ptr<TouchFeedback>& touchFeedbackChannel() const;

    // A point as a fraction of the picture; none without a picture rectangle of positive size.
    std::optional<ScreenFraction> fraction(ShellPoint at) const;

    // --- Events (main thread) -------------------------------------------------------------------
    void mouseDown(ShellPoint at, PointerModifiers modifiers);
    void mouseDragged(ShellPoint at);
    void mouseUp(ShellPoint at, PointerModifiers modifiers);
    // The pointer moved or the modifiers changed: where the pointer is now (none: unknown).
    void pointerMoved(std::optional<ShellPoint> at, PointerModifiers modifiers);
    void pointerExited();
    // Returns false when the view does not take pinches (the caller passes the event on).
    bool magnify(MagnifyPhase phase, double magnification, ShellPoint pointer);
    // Deltas as the system delivers them: points when precise (a trackpad), lines otherwise.
    virtual void scrollWheel(ShellPoint at, double dx, double dy, bool precise, bool gestureBegan);
    // The same with the gesture's phase; by default scrollWheel for every phase.
    virtual void scrollWheel(ShellPoint at, double dx, double dy, bool precise, ScrollPhase phase) {
        scrollWheel(at, dx, dy, precise, phase == ScrollPhase::began);
    }
    // Whether real (window-system) pointer and key events are refused while a self-test drives the app.
    virtual bool guardsRealInput() const { return false; }
    // A key with its Android key code when it is one of the special keys (the widget's table), and
    // the characters it typed. Returns whether the key was taken; a command key combination that
    // is not a special key is left to the window.
    bool keyDown(std::optional<std::uint32_t> androidKeycode, std::string_view text, bool command);
    // The paste key with the pasteboard's text: sent as typed text. Returns false when the
    // pasteboard holds no text (the window decides).
    bool paste(const std::optional<std::string>& pasteboardText);
    void focusLost();
    void setPaused(bool paused);
    bool isPaused() const { return paused_; }

    bool touching() const { return touching_; }
    const std::optional<PinchHold>& pinch() const { return pinch_; }
    std::optional<std::uint64_t> humanFeedbackGeneration() const { return humanFeedbackGeneration_; }

    // --- Sending (replaced by other device kinds' views) ----------------------------------------
    virtual void sendTouch(TouchAction action, double x, double y);
    virtual bool acceptsSecondFinger() const { return true; }
    virtual void sendFingers(TouchAction action, ScreenFraction first, ScreenFraction second);
    virtual void notePerson(TouchAction action);
    virtual void sendText(std::string_view text);
    // One press of a special key (down and up).
    virtual void sendKeycode(std::uint32_t androidKeycode);
    virtual void sendScroll(double x, double y, std::int16_t dx, std::int16_t dy);
    // Ends a touch in progress with cancel (the stream dropped, another owner took over).
    virtual void releaseTouches();

protected:
    // The person's show-touches generation for a touch of this action: taken when the first finger
    // goes down, still given for the lift that ends it, none once it has ended.
    std::optional<std::uint64_t> feedbackGeneration(TouchAction action);
    void recordFeedback(TouchAction action, std::uint8_t pointer, double x, double y,
                        std::uint64_t generation) const;

private:
    // One finger's message, and its contact recorded once it is on its way.
    void deliverTouch(TouchAction action, std::uint8_t pointer, double x, double y,
                      std::optional<std::uint64_t> generation);
    void guide(std::optional<Fingers> fingers);
    bool validPicture() const;

    bool touching_ = false;
    std::optional<PinchHold> pinch_;
    ScrollMapping::Notches notches_;
    std::optional<std::uint64_t> humanFeedbackGeneration_;
    bool paused_ = false;
};

} // namespace obrisk
