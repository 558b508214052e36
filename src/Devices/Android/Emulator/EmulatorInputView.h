#pragma once

// The person's input over a mirrored emulator: the Android input view's event handling (clicks,
// drags, option-drag and trackpad pinches, scrolling, keys, pasting) with what it sends replaced by
// the emulator's own senders. Touches and pinches go to the emulator's input stream (or its UI
// helper once the stream was refused), scrolling and mouse wheels to the helper, typed text and
// the special keys to the key shell. The show-touches overlay hears of a touch only once it was
// actually sent.
//
//   auto senders = std::make_shared<EmulatorViewInput>();      // the backend fills it
//   auto view = std::make_unique<EmulatorInputView>(senders);
//   view->screenRect = [&] { return std::optional(shownRect); };
//   view->mouseDown({120, 300}, {});
//
// Main thread only.

#include "Devices/Android/Emulator/EmulatorFingers.h"
#include "Devices/Stream/InputView.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace obrisk {

class EmulatorInputView final : public InputView {
public:
    explicit EmulatorInputView(std::shared_ptr<EmulatorViewInput> senders);

    EmulatorViewInput& senders() { return *senders_; }

    // The keyboard usage of a special key as the input layer names it (its Android key code); the
    // emulator takes Return, Escape, Delete, Tab, forward delete and the arrows.
    static std::optional<std::uint32_t> usageOfKeycode(std::uint32_t androidKeycode);

    void scrollWheel(ShellPoint at, double dx, double dy, bool precise, bool gestureBegan) override;
    void sendTouch(TouchAction action, double x, double y) override;
    void sendFingers(TouchAction action, ScreenFraction first, ScreenFraction second) override;
    void sendText(std::string_view text) override;
    void sendKeycode(std::uint32_t androidKeycode) override;
    void sendScroll(double x, double y, std::int16_t dx, std::int16_t dy) override;

private:
    // Whether a touch given now leaves the app: on the stream, or through the helper once refused.
    bool touchesGo() const;

    std::shared_ptr<EmulatorViewInput> senders_;
};

} // namespace obrisk
