#pragma once

// The stage window's two modes. Compact: borderless and transparent, kept fitted to the device
// picture by the window follower. Full: an ordinary titled, resizable window whose frame the
// person chooses and the app remembers.
//
//   WindowModeStore store(settings);            // reads "windowMode"
//   WindowModeController controller(store, window, follower);   // applies a stored full mode at once
//   store.set(WindowMode::full);                // stores the mode and switches the window
//   controller.windowChanged();                 // after a move or a live resize of the window
//
// Main thread only. Light header.

#include "App/Shell/ShellGeometry.h"
#include "Runtime/Observable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class Settings;
class WindowFollower;

enum class WindowMode { compact, full };

std::string_view rawValue(WindowMode mode);

// A frame in its stored text form, "{{x, y}, {width, height}}", and back (none when unreadable).
std::string frameText(const ShellRect& frame);
std::optional<ShellRect> frameFromText(std::string_view text);

class WindowModeStore {
public:
    static constexpr std::string_view modeKey = "windowMode";
    static constexpr std::string_view framePrefix = "windowFrame.";
    static constexpr ShellSize fullMinimum{860, 420};
    static constexpr ShellSize fullDefault{1180, 760};

    // Full when the stored text is exactly "full"; compact otherwise.
    explicit WindowModeStore(Settings& defaults);

    // Changing it directly only changes the observed value: nothing is stored and no window moves.
    Observable<WindowMode> mode{WindowMode::compact};
    // Called by set() with (old, new) after the new mode is stored.
    std::function<void(WindowMode, WindowMode)> onChange;

    // A different mode is observed, stored and handed to onChange; the current one does nothing.
    void set(WindowMode next);
    // The frame remembered for a mode; none when absent, unreadable or not above 0 on both sides.
    std::optional<ShellRect> savedFrame(WindowMode mode) const;
    void saveFrame(WindowMode mode, const ShellRect& frame);
    // The full-window frame around a centre: the saved one (else 1180 x 760 on the centre), at
    // least 860 x 420, no larger than the visible frame, pushed inside it and made whole.
    ShellRect fullFrame(ShellPoint centre, const ShellRect& visible) const;

private:
    Settings& defaults_;
};

// The stage window as the mode controller changes it; the toolkit implements it.
class ModeWindow {
public:
    virtual ~ModeWindow() = default;
    virtual ShellRect frame() const = 0;
    // The visible frame of the window's screen (else the main screen's); none without a screen.
    virtual std::optional<ShellRect> visibleFrame() const = 0;
    // Titled, closable, miniaturizable, resizable, full-size content; transparent, hidden title; opaque
    // with the window background; shadow; minimum size 860 x 420; no frame autosave.
    virtual void becomeFullWindow() = 0;
    // Borderless; clear and without shadow; no minimum size; frame autosave under the stage's name.
    virtual void becomeCompact() = 0;
};

class WindowModeController {
public:
    // Enters full-window mode at once, without animation, when that mode is stored.
    WindowModeController(WindowModeStore& store, ModeWindow& window, WindowFollower& follower);
    ~WindowModeController();
    WindowModeController(const WindowModeController&) = delete;
    WindowModeController& operator=(const WindowModeController&) = delete;

    // The window moved or a live resize ended: in full mode, and unless the follower's own animation
    // moves it, the frame becomes the follower's fixed target and the remembered full frame.
    void windowChanged();

private:
    void enterFull(bool animated);
    void switched(WindowMode from, WindowMode to);

    WindowModeStore& store_;
    ModeWindow& window_;
    WindowFollower& follower_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace obrisk
