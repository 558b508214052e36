#include "Runtime/PlatformWords.h"

namespace obrisk::PlatformWords {

std::string shortcut(Modifiers modifiers, std::string_view key) {
    std::string text;
    const auto add = [&](bool pressed, std::string_view name) {
        if (pressed) {
            text += name;
            text += '+';
        }
    };
    add(modifiers.ctrl, "Ctrl");
    add(modifiers.alt, "Alt");
    add(modifiers.shift, "Shift");
    add(modifiers.super, "Super");
    text += key;
    return text;
}

} // namespace obrisk::PlatformWords
