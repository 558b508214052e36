#pragma once

// A window's frame kept under a name in the settings, so it comes back where the person left it in
// a later run ("frameAutosave." followed by the name, in the frame text form).
//
//   FrameAutosave autosave(settings);
//   autosave.save("ObriskDevicesStage", window.frame());
//   std::optional<ShellRect> frame = autosave.restore("ObriskDevicesStage");
//
// Main thread only.

#include "Devices/Contract/ShellGeometry.h"

#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class Settings;

class FrameAutosave {
public:
    static constexpr std::string_view prefix = "frameAutosave.";

    explicit FrameAutosave(Settings& settings) : settings_(settings) { }

    void save(std::string_view name, const ShellRect& frame);
    // None when nothing usable is saved (absent, unreadable, or not above 0 on both sides).
    std::optional<ShellRect> restore(std::string_view name) const;

private:
    Settings& settings_;
};

} // namespace obrisk
