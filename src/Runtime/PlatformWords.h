#pragma once

// What this machine, its desktop and its keys are called in the texts a person reads. Every text that
// names the computer the app runs on, its operating system, its secret store or a shortcut's modifier
// keys takes the word from here, so the app never speaks of a machine the person does not have.
//
//   "Trust " + std::string(PlatformWords::thisComputer)             // "Trust this computer"
//   PlatformWords::shortcut({.ctrl = true, .shift = true}, "H")     // "Ctrl+Shift+H"
//
// Light header.

#include <string>
#include <string_view>

namespace obrisk::PlatformWords {

// The computer the app runs on, inside a sentence and at its start.
inline constexpr std::string_view thisComputer = "this computer";
inline constexpr std::string_view ThisComputer = "This computer";
// Its operating system and where its settings are changed.
inline constexpr std::string_view system = "Linux";
inline constexpr std::string_view settings = "your desktop's settings";
// The desktop's secret store (the Secret Service: GNOME Keyring, KWallet, ...), in a sentence and at
// its start, and what unlocking it asks of the person.
inline constexpr std::string_view secretStore = "the desktop keyring";
inline constexpr std::string_view SecretStore = "The desktop keyring";
inline constexpr std::string_view unlockSecretStore = "Unlock your login keyring (GNOME Keyring or KWallet)";

// The modifier keys of a shortcut as a person presses them.
struct Modifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
};

// The modifiers in the desktop's order (Ctrl, Alt, Shift, Super), each followed by "+", then the key.
std::string shortcut(Modifiers modifiers, std::string_view key);

} // namespace obrisk::PlatformWords
