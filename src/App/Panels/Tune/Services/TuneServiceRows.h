#pragma once

// The rules of the simulator services section's rows, without a toolkit: a category's switch, the
// three-way choice of one launchd label (follow its category, keep it, disable it) and how a choice
// writes the selection, and the note of a category's labels that are off.
//
//   ServiceSelection next = TuneServiceRows::withChoice(requested, "com.apple.searchd",
//                                                       TuneServiceChoice::disable);
//   bool nothingToApply = next == receiptSelection;
//
// The rows never leave an empty set among a selection's per-label choices, so an all-"Use category"
// selection has no choices at all.
// Pure functions; light header.

#include "App/Services/SimulatorServices.h"
#include "DeviceControl/Protocol/ControlChoice.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace obrisk {

// Each raw text is also the choice's label in its menu.
enum class TuneServiceChoice : std::uint8_t { inherit, keep, disable };

template <>
struct ControlChoiceTraits<TuneServiceChoice> {
    static constexpr std::array<std::string_view, 3> rawValues{"Use category", "Keep", "Disable"};
};

struct TuneServiceRows {
    static constexpr std::string_view individualServices = "Individual services";

    // "Disable " and the category's name.
    static std::string switchTitle(const ServiceCategory& category);
    static bool isOff(const ServiceSelection& selection, const std::string& categoryID);
    static ServiceSelection withCategory(ServiceSelection selection, const std::string& categoryID, bool off);

    // "Disable" wins over "Keep" for a label in both sets.
    static TuneServiceChoice choice(const ServiceSelection& selection, const std::string& label);
    static ServiceSelection withChoice(ServiceSelection selection, const std::string& label,
                                       TuneServiceChoice choice);

    // "<n> service overrides off" for the category's labels observed disabled; none without a status
    // or when none is off.
    static std::optional<std::string> offNote(const ServiceCategory& category,
                                              const std::optional<ServiceStatus>& status);
};

} // namespace obrisk
