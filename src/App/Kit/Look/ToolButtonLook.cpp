/*
 * Derives the texts and badge of a tool button, and the feedback of an icon button, from their
 * inputs alone.
 */
#include "App/Kit/Look/ToolButtonLook.h"

namespace obrisk {

ToolButtonLook ToolButtonLook::of(const ToolButtonState& state) {
    ToolButtonLook look;
    look.enabled = !state.disabledReason.has_value();
    look.badge = state.minimized;
    look.accessibilityLabel = state.title;
    // A disabled reason takes precedence over the minimized text, though the badge still shows
    // when both are set.
    if (state.disabledReason) {
        look.tooltip = state.title + ": " + *state.disabledReason;
        look.accessibilityHint = *state.disabledReason;
    } else if (state.minimized) {
        look.tooltip = "Restore " + state.title;
        look.accessibilityHint = "Minimized. Click to restore.";
    } else {
        look.tooltip = state.title;
    }
    return look;
}

IconFeedback IconFeedback::of(const Input& input) {
    bool hovering = input.enabled && (input.hovering || input.preview == ControlPreview::hover);
    bool pressed = input.enabled && (input.pressed || input.preview == ControlPreview::pressed);
    IconFeedback feedback;
    feedback.primaryIcon = hovering || pressed || input.active;
    // Press beats active, and active beats hover. Active is not tied to enabled, so a disabled
    // icon that is active keeps its active fill at 0.35 opacity.
    if (pressed) {
        feedback.fill = Fill::press;
    } else if (input.active) {
        feedback.fill = Fill::active;
    } else if (hovering) {
        feedback.fill = Fill::hover;
    }
    feedback.scale = pressed && !input.reducedMotion ? 0.96 : 1.0;
    feedback.opacity = input.enabled ? 1.0 : 0.35;
    return feedback;
}

} // namespace obrisk
