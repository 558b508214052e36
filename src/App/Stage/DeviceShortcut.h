#pragma once

// The one table of keyboard shortcuts of the device commands: the Device menu takes its keys from
// it and the hardware buttons show the same shortcuts in their tooltips.
//
//   DeviceShortcut::key(DeviceShortcut::Case::home);        // U'h'
//   DeviceShortcut::modifiers(DeviceShortcut::Case::home);  // shift | command
//   DeviceShortcut::glyphs(DeviceShortcut::Case::volumeDown);   // "Ctrl+Shift+↓"
//
// Modifiers are the key-equivalent masks the menus store: shift 0x20000, control 0x40000, option
// 0x80000, command 0x100000. On Linux the toolkit binds command to Ctrl, option to Alt and control
// to the Super key; no shortcut needs Super, which the desktop keeps for itself. Light header.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace obrisk {

namespace ShortcutMask {
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
} // namespace ShortcutMask

// Key characters that are not printable.
namespace ShortcutKey {
inline constexpr char32_t backspace = 8;
inline constexpr char32_t upArrow = 0xF700;
inline constexpr char32_t downArrow = 0xF701;
inline constexpr char32_t leftArrow = 0xF702;
inline constexpr char32_t rightArrow = 0xF703;
} // namespace ShortcutKey

namespace DeviceShortcut {

enum class Case {
    home,
    back,
    appSwitcher,
    lock,
    volumeUp,
    volumeDown,
    shake,
    rotateLeft,
    rotateRight,
    saveScreenshot,
    copyScreenshot,
    toggleRecording,
    openURL,
    installApp,
    disconnect,
    openInNewWindow,
    reconnect,
    newDevice,
    bootOrShutDown,
    erase,
    takeControlBack,
};

inline constexpr std::array<Case, 21> allCases{
    Case::home,           Case::back,           Case::appSwitcher,    Case::lock,
    Case::volumeUp,       Case::volumeDown,     Case::shake,          Case::rotateLeft,
    Case::rotateRight,    Case::saveScreenshot, Case::copyScreenshot, Case::toggleRecording,
    Case::openURL,        Case::installApp,     Case::disconnect,     Case::openInNewWindow,
    Case::reconnect,      Case::newDevice,      Case::bootOrShutDown, Case::erase,
    Case::takeControlBack};

char32_t key(Case shortcut);
std::uint32_t modifiers(Case shortcut);
// The key as the menu item's key equivalent text (one character, UTF-8).
std::string keyText(Case shortcut);
// The display text as the desktop names the keys: "Ctrl+Shift+H", "Ctrl+Backspace", "Ctrl+←" (the
// modifiers in the order Ctrl, Alt, Shift, Super, then the key in upper case).
std::string glyphs(Case shortcut);
// The same text for any key and modifier mask.
std::string glyphs(char32_t key, std::uint32_t modifiers);

} // namespace DeviceShortcut

} // namespace obrisk
