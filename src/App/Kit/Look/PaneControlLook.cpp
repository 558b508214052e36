/*
 * Turns a control's state into plain values: colour roles, outline widths, scale and opacity. Each
 * function starts from the struct's defaults and overwrites only what the state changes, so
 * nothing is kept between calls and equal inputs give equal looks. The button look settles its
 * colours by kind first and lets focus replace the outline afterwards. The two box looks share
 * their fills but heed different inputs.
 */
#include "App/Kit/Look/PaneControlLook.h"

namespace obrisk {

PaneButtonLook PaneButtonLook::of(const Input& input) {
    using Role = Tint::Role;
    PaneButtonLook look;
    look.hovered = input.enabled && (input.hovering || input.preview == ControlPreview::hover);
    bool pressedLook = input.pressed || input.preview == ControlPreview::pressed;
    // A press makes the fill hot even on a disabled button; hover needs it enabled.
    look.hot = look.hovered || pressedLook;
    bool focused = input.focused || input.preview == ControlPreview::focused;
    switch (input.kind) {
    case ButtonKind::primary:
        look.label = {Role::white, 1};
        look.semibold = true;
        look.fill = look.hot ? Tint{Role::accent, 0.85} : Tint{Role::accent, 1};
        break;
    case ButtonKind::secondary:
        look.label = {Role::primary, 1};
        look.fill = look.hot ? ControlTints::hoverFill : ControlTints::fill;
        look.outline = ControlTints::hairline;
        break;
    case ButtonKind::plain:
        look.label = {Role::primary, 1};
        // An empty tint has the clear role, so a resting plain button has no fill at all until it
        // turns hot.
        look.fill = look.hot ? ControlTints::hoverFill : Tint{};
        look.horizontalPadding = 8;
        break;
    case ButtonKind::destructive:
        look.label = {Role::red, 1};
        look.fill = look.hot ? Tint{Role::red, 0.16} : Tint{Role::red, 0.08};
        look.outline = {Role::red, 0.25};
        break;
    }
    // Read after the switch: primary and plain set no outline and get width 0, the other two get
    // 1. The focus step has to follow, or its 1.5 would be put back to 1 here.
    look.outlineWidth = look.outline.isClear() ? 0 : 1;
    if (focused) {
        look.outline = ControlTints::focusRing;
        look.outlineWidth = 1.5;
    }
    look.scale = pressedLook && !input.reducedMotion ? 0.97 : 1.0;
    look.opacity = input.enabled ? 1.0 : disabledControlOpacity;
    return look;
}

PaneBoxLook PaneBoxLook::field(const Input& input) {
    PaneBoxLook look;
    look.fill = input.hovering && input.enabled ? ControlTints::hoverFill : ControlTints::fill;
    // The error is tested first, so a field that is both focused and in error keeps the red
    // outline.
    if (input.hasError) {
        look.outline = ControlTints::error;
        look.outlineWidth = 1.5;
    } else if (input.focused || input.preview == ControlPreview::focused) {
        look.outline = ControlTints::focusRing;
        look.outlineWidth = 1.5;
    }
    look.opacity = input.enabled ? 1.0 : disabledControlOpacity;
    return look;
}

PaneBoxLook PaneBoxLook::dropdown(const Input& input) {
    PaneBoxLook look;
    look.fill = input.hovering || input.preview == ControlPreview::hover ? ControlTints::hoverFill
                                                                         : ControlTints::fill;
    if (input.preview == ControlPreview::focused) {
        look.outline = ControlTints::focusRing;
        look.outlineWidth = 1.5;
    }
    look.opacity = input.enabled ? 1.0 : disabledControlOpacity;
    return look;
}

} // namespace obrisk
