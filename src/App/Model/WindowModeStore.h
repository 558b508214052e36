#pragma once

// The stage window's two modes and what the app remembers of them. Compact: borderless and transparent,
// kept fitted to the device picture by the window follower. Full: an ordinary titled, resizable window
// whose frame the person chooses and the app remembers. The mode controller of the stage
// (App/Stage/WindowMode.h) switches the window when the stored mode changes.
//
//   WindowModeStore store(settings);            // reads "windowMode"
//   store.set(WindowMode::full);                // stores the mode and tells the controller
//
// Main thread only. Light header.

#include "Devices/Contract/ShellGeometry.h"
#include "Runtime/Observable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class Settings;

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

} // namespace obrisk
