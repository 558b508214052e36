#pragma once

// The person's reduce-motion setting, which views read to replace springs, slides and scaling with
// plain fades or nothing. Linux desktops keep it as GTK's "gtk-enable-animations" (false: less
// motion) in $XDG_CONFIG_HOME/gtk-3.0/settings.ini (or gtk-4.0); it is read again whenever the app
// becomes active, so a change while the app runs reaches every view on its next update.
//
//   if (ReducedMotion::isOn()) { jump(); } else { animate(); }
//
// Main thread only.

#include <filesystem>
#include <functional>
#include <optional>

namespace obrisk::ReducedMotion {

bool isOn();
// Reads the desktop setting again; true when the value changed.
bool refresh();
// Tests and the self-test force a value; nullopt goes back to the desktop's.
void force(std::optional<bool> value);
// Reads "gtk-enable-animations" from a settings file: true when it says animations are off.
bool readSettingsFile(const std::filesystem::path& file);

} // namespace obrisk::ReducedMotion
