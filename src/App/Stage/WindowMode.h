#pragma once

// The stage window's mode controller: switches the window between compact and full when the stored
// mode changes, and remembers the full window's frame.
//
//   WindowModeStore store(settings);            // reads "windowMode"
//   WindowModeController controller(store, window, follower);   // applies a stored full mode at once
//   store.set(WindowMode::full);                // stores the mode and switches the window
//   controller.windowChanged();                 // after a move or a live resize of the window
//
// Main thread only. Light header.

#include "App/Model/WindowModeStore.h"
#include "Devices/Contract/ShellGeometry.h"

#include <memory>
#include <optional>

namespace obrisk {

class WindowFollower;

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
