#pragma once

// A service change of one simulator that waits for the person's confirmation, and what its view
// says: how many overrides change, the confirm button's title, the notes about what else happens,
// and one line per changed label.
//
//   TuneServicePreview preview{selection, details, false};
//   preview.message("iPhone 17");     // "12 service overrides will change on iPhone 17."
//   preview.lines();                  // {"com.apple.apsd", "absent → disabled"}, ... by label
//
// Pure; light header.

#include "App/Services/SimulatorServices.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

struct TuneServicePreview {
    ServiceSelection selection; // what was previewed
    ServicePreview details; // the plan and its impacts
    bool restoring = false; // made by "Restore original"

    static constexpr std::string_view onDemand = "Some services register on demand or at the next boot.";

    // A live preview names the simulator's launchd; one for next boot does not.
    bool isLive() const { return details.bootPID.has_value(); }
    // The live changes of a live preview, else the plan's.
    const ServiceChanges& changes() const;
    std::string message(const std::string& deviceName) const;
    // "Apply now" (live), "Restore" or "Apply".
    std::string actionTitle() const;
    // The deferred absences, services that come back on demand, then each affected feature.
    std::vector<std::string> notes() const;
    // (label, "before → after") in ascending order of the label.
    std::vector<std::pair<std::string, std::string>> lines() const;
};

} // namespace obrisk
