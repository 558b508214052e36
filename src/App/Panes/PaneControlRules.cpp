/*
 * Derives a section's look from its input alone; a reason the section does not explain still
 * disables it, but leaves the result as footnote.
 */
#include "App/Panes/PaneControlRules.h"

namespace obrisk {

SectionLook SectionLook::of(const Input& input) {
    SectionLook look;
    look.enabled = !input.reason;
    look.contentOpacity = input.reason ? 0.4 : 1.0;
    if (input.reason && input.explains) {
        look.footnote = input.reason;
    } else {
        look.footnote = input.result;
    }
    return look;
}

} // namespace obrisk
