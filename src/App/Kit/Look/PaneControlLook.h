#pragma once

// How the pane controls look for their state: the four button kinds, the text field, the drop-down
// and the segmented picker's thumb. Decided here as colour roles and opacities, drawn by the toolkit,
// so every panel's controls read alike and the rules can be checked without a screen.
//
//   PaneButtonLook look = PaneButtonLook::of({.kind = ButtonKind::secondary, .hovering = true});
//   look.fill;      // {Role::primary, 0.12}: the hover fill
//   PaneBoxLook box = PaneBoxLook::field({.focused = true});   // 1.5-point accent outline
//
// Light header: standard library only.

#include "App/Kit/Look/ToolButtonLook.h"

#include <optional>

namespace obrisk {

// A colour of the look: one of the platform's roles at an opacity; `clear` draws nothing.
struct Tint {
    enum class Role { clear, primary, accent, red, white };
    Role role = Role::clear;
    double opacity = 1;

    bool isClear() const { return role == Role::clear || opacity <= 0; }
    bool operator==(const Tint&) const = default;
};

// The shared control colours: outlines, resting and hover fills, the press fill and resting icons.
namespace ControlTints {
inline constexpr Tint hairline{Tint::Role::primary, 0.09};
inline constexpr Tint fill{Tint::Role::primary, 0.07};
inline constexpr Tint hoverFill{Tint::Role::primary, 0.12};
inline constexpr Tint pressFill{Tint::Role::primary, 0.2};
inline constexpr Tint restingIcon{Tint::Role::primary, 0.8};
inline constexpr Tint focusRing{Tint::Role::accent, 1};
inline constexpr Tint error{Tint::Role::red, 1};
} // namespace ControlTints

enum class ButtonKind { primary, secondary, plain, destructive };

struct PaneButtonLook {
    struct Input {
        ButtonKind kind = ButtonKind::secondary;
        bool enabled = true;
        bool hovering = false;
        bool pressed = false;
        bool focused = false; // keyboard focus
        std::optional<ControlPreview> preview{};
        bool reducedMotion = false;
    };

    Tint label;
    bool semibold = false; // else medium
    Tint fill;
    Tint outline;
    double outlineWidth = 0;
    double horizontalPadding = 10;
    bool hot = false;
    bool hovered = false; // the hover part of hot, which moves on its own curve
    double scale = 1;
    double opacity = 1;

    static PaneButtonLook of(const Input& input);
    bool operator==(const PaneButtonLook&) const = default;
};

// The rounded box of the text field and the drop-down.
struct PaneBoxLook {
    struct Input {
        bool enabled = true;
        bool hovering = false;
        bool focused = false;
        bool hasError = false; // fields only
        std::optional<ControlPreview> preview{};
    };

    Tint fill = ControlTints::fill;
    Tint outline = ControlTints::hairline;
    double outlineWidth = 1;
    double opacity = 1;

    // A field takes the hover fill only while enabled; an error outline wins over focus, and
    // neither the hover nor the pressed preview changes it.
    static PaneBoxLook field(const Input& input);
    // A drop-down follows the pointer even while disabled; its outline follows the focused preview
    // only, not keyboard focus.
    static PaneBoxLook dropdown(const Input& input);
    bool operator==(const PaneBoxLook&) const = default;
};

inline constexpr double disabledControlOpacity = 0.45;
inline constexpr double controlHeight = 26;
inline constexpr double controlRadius = 7;

} // namespace obrisk
