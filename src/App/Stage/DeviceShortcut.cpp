#include "App/Stage/DeviceShortcut.h"

namespace obrisk {

namespace {

struct ShortcutRow {
    char32_t key;
    std::uint32_t modifiers;
};

constexpr std::uint32_t shortcutCommand = ShortcutMask::command;
constexpr std::uint32_t shortcutShiftCommand = ShortcutMask::shift | ShortcutMask::command;
constexpr std::uint32_t shortcutControlCommand = ShortcutMask::control | ShortcutMask::command;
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
        return {U'z', shortcutControlCommand};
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
        return {U'r', shortcutControlCommand};
    case Case::newDevice:
        return {U'n', shortcutCommand};
    case Case::bootOrShutDown:
        return {U'b', shortcutControlCommand};
    case Case::erase:
        return {U'e', shortcutControlCommand};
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
    std::string text;
    if ((modifiers & ShortcutMask::control) != 0) {
        text += "⌃";
    }
    if ((modifiers & ShortcutMask::option) != 0) {
        text += "⌥";
    }
    if ((modifiers & ShortcutMask::shift) != 0) {
        text += "⇧";
    }
    if ((modifiers & ShortcutMask::command) != 0) {
        text += "⌘";
    }
    switch (key) {
    case ShortcutKey::backspace:
        text += "⌫";
        break;
    case ShortcutKey::upArrow:
        text += "↑";
        break;
    case ShortcutKey::downArrow:
        text += "↓";
        break;
    case ShortcutKey::leftArrow:
        text += "←";
        break;
    case ShortcutKey::rightArrow:
        text += "→";
        break;
    default:
        text += shortcutKeyText(key >= U'a' && key <= U'z' ? key - U'a' + U'A' : key);
        break;
    }
    return text;
}

std::string DeviceShortcut::glyphs(Case shortcut) {
    return glyphs(key(shortcut), modifiers(shortcut));
}

} // namespace obrisk
