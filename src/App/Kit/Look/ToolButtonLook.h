#pragma once

// What the app's capsule icon button shows for its inputs, and the shared hover, press, active and
// disabled feedback of icon buttons: decided here, drawn by the toolkit.
//
//   ToolButtonLook look = ToolButtonLook::of({.title = "Inspect elements", .symbol = "scope",
//                                             .disabledReason = "Connect a device first."});
//   look.tooltip;   // "Inspect elements: Connect a device first."
//   IconFeedback f = IconFeedback::of({.enabled = true, .hovering = true});
//
// Light header: standard library only.

#include <optional>
#include <string>

namespace obrisk {

// A look forced without interaction, for rendering controls in a chosen state.
enum class ControlPreview { hover, pressed, focused };

struct ToolButtonState {
    std::string title;
    std::string symbol;
    bool active = false; // the function behind the button is on
    bool minimized = false; // what it stands for is minimized: a minus badge
    std::optional<std::string> disabledReason{}; // present (even empty): disabled, and why
};

struct ToolButtonLook {
    bool enabled = true;
    std::string tooltip;
    std::string accessibilityLabel;
    std::string accessibilityHint;
    bool badge = false;

    static ToolButtonLook of(const ToolButtonState& state);
    bool operator==(const ToolButtonLook&) const = default;
};

struct IconFeedback {
    enum class Fill { clear, hover, active, press };

    struct Input {
        bool enabled = true;
        bool hovering = false;
        bool pressed = false;
        bool active = false;
        std::optional<ControlPreview> preview{};
        bool reducedMotion = false;
    };

    Fill fill = Fill::clear;
    bool primaryIcon = false; // else the resting icon colour
    double scale = 1;
    double opacity = 1;

    static IconFeedback of(const Input& input);
    bool operator==(const IconFeedback&) const = default;
};

} // namespace obrisk
