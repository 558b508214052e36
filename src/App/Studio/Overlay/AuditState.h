#pragma once

// What the Studio shows of its accessibility audit: the findings, the reading stops, the one-line
// failure, whether an audit runs or has run, and the finding the person selected. One audit at a
// time; every audit carries the generation of the device it started on, so results that arrive
// after the shown device changed are dropped instead of being drawn over the wrong screen.
//
//   auto ticket = state.begin();                       // nothing while an audit runs
//   ... read the tree, the picture and the metrics, run the rules off the main thread ...
//   state.finish(*ticket, findings, stops);            // stored only for the same device
//   state.deviceChanged();                             // clears, and retires running audits
//
// Main thread only.

#include "App/Studio/Overlay/AuditFinding.h"
#include "App/Studio/Overlay/ReadingStop.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::studio {

class AuditState {
public:
    struct Ticket {
        std::uint64_t generation = 0;
    };

    Observable<std::vector<AuditFinding>> findings;
    Observable<std::vector<ReadingStop>> stops;
    Observable<std::optional<std::string>> message;
    Observable<bool> isAuditing{false};
    Observable<bool> hasAudited{false};
    Observable<std::optional<std::string>> selectedFinding; // an AuditFinding id

    // Starts an audit: nothing while one runs. The previous results stay shown meanwhile.
    std::optional<Ticket> begin();
    // Stores the results; false (and nothing changes) when the device changed since `ticket`.
    bool finish(Ticket ticket, std::vector<AuditFinding> newFindings, std::vector<ReadingStop> newStops);
    // Clears the results and shows `text`; false when the device changed since `ticket`.
    bool fail(Ticket ticket, std::string text);
    // The shown device changed: everything is cleared and a running audit no longer counts.
    void deviceChanged();

    bool isCurrent(Ticket ticket) const noexcept { return ticket.generation == generation_; }

private:
    std::uint64_t generation_ = 0;
};

} // namespace obrisk::studio
