#pragma once

// What the person has chosen in the new-device form, and the rules over it: the choices offered
// (only what is installed), the defaults picked once the choices load, when Create is enabled, the
// hardware values of a Lean or Headless emulator, and which fleet creation Create starts. Qt-free;
// the form's widgets bind to these fields.
//
//   NewDeviceDraft draft;                       // opens on Android, Standard
//   draft.pickDefaults(fleet);                  // after fleet.loadChoices()
//   if (draft.ready(fleet)) draft.create(fleet);
//
// Light header apart from the fleet tool's.

#include "App/Model/Coordinator/FleetTool.h"
#include "DeviceManagement/EmulatorHostPlan.h"
#include "DeviceManagement/EmulatorProfile.h"
#include "DeviceManagement/FleetParsing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

struct NewDeviceDraft {
    static constexpr std::string_view duoNote =
        "Obrisk cannot yet bind iPhone Duo frames and input to its active display. Fold, unfold and screen "
        "control are unavailable. Use Xcode Device Hub.";

    bool isAndroid = true;
    std::string name;
    std::string runtime;
    std::string deviceType;
    std::string image;
    std::string profile;
    EmulatorProfile emulatorProfile = EmulatorProfile::standard;
    bool startWhenReady = false;
    bool showsHardware = false;
    std::string ram;
    std::string heap;
    std::string cores;
    EmulatorHostOptions options;
    std::optional<std::string> inputError;

    // The chosen runtime's device types.
    std::vector<SimulatorDeviceTypeChoice> types(const FleetTool& fleet) const;
    // The installed images the chosen performance profile can run, in the fleet's order.
    std::vector<AndroidImageChoice> images(const FleetTool& fleet) const;
    std::optional<std::string> simulatorSupportNote(const FleetTool& fleet) const;

    // Keeps every choice still offered and fills the rest with the first sensible one.
    void pickDefaults(const FleetTool& fleet);
    void pickImage(const FleetTool& fleet);
    // The person chose another runtime: its first device type.
    void runtimeChanged(const FleetTool& fleet);
    // The person chose another performance profile: an image it cannot run is replaced.
    void profileChanged(const FleetTool& fleet);

    bool ready(const FleetTool& fleet) const;
    // Hands the choice to the fleet tool; a hardware value out of range stops it in `inputError`.
    void create(FleetTool& fleet);
    // The Lean or Headless settings with the typed numbers folded in; throws the first bad number.
    EmulatorHostOptions hardwareOptions() const;
    void restoreHardwareDefaults();

    // A whole number in the inclusive range, none for empty text; invalidInput otherwise.
    static std::optional<std::int64_t> number(std::string_view text, std::string_view label,
                                              std::pair<std::int64_t, std::int64_t> range);
    static std::string imageLabel(const AndroidImageChoice& image);
    static std::string profileLabel(std::string_view hardwareProfile);
    static std::string runtimeLabel(const SimulatorRuntimeChoice& runtime);
    static std::string_view profileDescription(EmulatorProfile profile);
};

} // namespace obrisk
