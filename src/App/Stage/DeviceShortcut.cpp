#include "App/Stage/DeviceShortcut.h"

#include "Runtime/PlatformWords.h"

namespace obrisk {

namespace {

struct ShortcutRow {
    char32_t key;
    std::uint32_t modifiers;
};

constexpr std::uint32_t shortcutCommand = ShortcutMask::command;
constexpr std::uint32_t shortcutShiftCommand = ShortcutMask::shift | ShortcutMask::command;
constexpr std::uint32_t shortcutOptionCommand = ShortcutMask::option | ShortcutMask::command;

ShortcutRow shortcutRow(DeviceShortcut::Case shortcut) {
    using DeviceShortcut::Case;
    switch (shortcut) {
    case Case::home:
        return {U'h', shortcutShiftCommand};
    case Case::back:
        return {ShortcutKey::backspace, shortcutCommand};
    case Case::appSwitcher:
        return {U'a', shortcutShiftCommand};
    case Case::lock:
        return {U'l', shortcutCommand};
    case Case::volumeUp:
        return {ShortcutKey::upArrow, shortcutShiftCommand};
    case Case::volumeDown:
        return {ShortcutKey::downArrow, shortcutShiftCommand};
    case Case::shake:
        return {U'z', shortcutOptionCommand};
    case Case::rotateLeft:
        return {ShortcutKey::leftArrow, shortcutCommand};
    case Case::rotateRight:
        return {ShortcutKey::rightArrow, shortcutCommand};
    case Case::saveScreenshot:
        return {U's', shortcutCommand};
    case Case::copyScreenshot:
        return {U'c', shortcutShiftCommand};
    case Case::toggleRecording:
        return {U'r', shortcutShiftCommand};
    case Case::openURL:
        return {U'l', shortcutShiftCommand};
    case Case::installApp:
        return {U'i', shortcutCommand};
    case Case::disconnect:
        return {U'd', shortcutShiftCommand};
    case Case::openInNewWindow:
        return {U'n', shortcutShiftCommand};
    case Case::reconnect:
        return {U'r', shortcutOptionCommand};
    case Case::newDevice:
        return {U'n', shortcutCommand};
    case Case::bootOrShutDown:
        return {U'o', shortcutShiftCommand};
    case Case::erase:
        return {U'e', shortcutShiftCommand};
    case Case::takeControlBack:
        return {U'.', shortcutOptionCommand};
    }
    return {U'?', 0};
}

// The text of a key: the arrow keys' private-use characters in UTF-8, otherwise one ASCII character.
std::string shortcutKeyText(char32_t key) {
    switch (key) {
    case ShortcutKey::upArrow:
        return "\uF700";
    case ShortcutKey::downArrow:
        return "\uF701";
    case ShortcutKey::leftArrow:
        return "\uF702";
    case ShortcutKey::rightArrow:
        return "\uF703";
    default:
        return key < 0x80 ? std::string(1, static_cast<char>(key)) : std::string("?");
    }
}

} // namespace

char32_t DeviceShortcut::key(Case shortcut) {
    return shortcutRow(shortcut).key;
}

std::uint32_t DeviceShortcut::modifiers(Case shortcut) {
    return shortcutRow(shortcut).modifiers;
}

std::string DeviceShortcut::keyText(Case shortcut) {
    return shortcutKeyText(key(shortcut));
}

std::string DeviceShortcut::glyphs(char32_t key, std::uint32_t modifiers) {
    // The keys as this desktop names them: the menu bar presses command as Ctrl, option as Alt and control as
    // Super.
    const PlatformWords::Modifiers pressed{.ctrl = (modifiers & ShortcutMask::command) != 0,
                                           .alt = (modifiers & ShortcutMask::option) != 0,
                                           .shift = (modifiers & ShortcutMask::shift) != 0,
                                           .super = (modifiers & ShortcutMask::control) != 0};
    switch (key) {
    case ShortcutKey::backspace:
        return PlatformWords::shortcut(pressed, "Backspace");
    case ShortcutKey::upArrow:
        return PlatformWords::shortcut(pressed, "↑");
    case ShortcutKey::downArrow:
        return PlatformWords::shortcut(pressed, "↓");
    case ShortcutKey::leftArrow:
        return PlatformWords::shortcut(pressed, "←");
    case ShortcutKey::rightArrow:
        return PlatformWords::shortcut(pressed, "→");
    default:
        return PlatformWords::shortcut(pressed,
                                       shortcutKeyText(key >= U'a' && key <= U'z' ? key - U'a' + U'A' : key));
    }
}

std::string DeviceShortcut::glyphs(Case shortcut) {
    return glyphs(key(shortcut), modifiers(shortcut));
}

} // namespace obrisk
