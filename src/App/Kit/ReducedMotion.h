#pragma once

// The person's reduce-motion setting, which views read to replace springs, slides and scaling with
// plain fades or nothing. The desktop keeps it as animations turned off: GNOME's "enable-animations"
// (GSettings, "org.gnome.desktop.interface"), and GTK's "gtk-enable-animations" in
// $XDG_CONFIG_HOME/gtk-3.0/settings.ini (or gtk-4.0) where no GNOME setting is made. A value the
// person set in GSettings wins; else the settings file's, when it names one; else GSettings' default
// (animations on), and without either, full motion.
//
//   if (ReducedMotion::isOn()) { jump(); } else { animate(); }
//
// It is read once and again on refresh(): ReducedMotionWatch refreshes whenever GSettings tells
// of a change, a settings file changes, or the app becomes active, so a change while the app runs
// reaches every view on its next update. Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace obrisk {
class DesktopSwitch;
}

namespace obrisk::ReducedMotion {

bool isOn();
// Reads the desktop setting again; true when the value changed.
bool refresh();
// Tests and the self-test force a value; nullopt goes back to the desktop's.
void force(std::optional<bool> value);
// Reads "gtk-enable-animations" from a settings file: true when it says animations are off.
bool readSettingsFile(const std::filesystem::path& file);
// Whether a settings file names "gtk-enable-animations" at all.
bool namesAnimations(const std::filesystem::path& file);
// The settings files read, in order, the first that exists counting.
std::vector<std::filesystem::path> settingsFiles();
// The GNOME switch read (opened on first use; none where its schema is not installed). Tests put a
// switch of their own in its place; nullptr goes back to the desktop's.
DesktopSwitch* animationsSwitch();
void useAnimationsSwitch(std::unique_ptr<DesktopSwitch> animations);

} // namespace obrisk::ReducedMotion
