#include "App/Studio/Overlay/AuditState.h"

namespace obrisk::studio {

std::optional<AuditState::Ticket> AuditState::begin() {
    if (isAuditing.get()) {
        return std::nullopt;
    }
    isAuditing.set(true);
    message.set(std::nullopt);
    selectedFinding.set(std::nullopt);
    return Ticket{generation_};
}

bool AuditState::finish(Ticket ticket, std::vector<AuditFinding> newFindings,
                        std::vector<ReadingStop> newStops) {
    if (!isCurrent(ticket)) {
        return false;
    }
    findings.set(std::move(newFindings));
    stops.set(std::move(newStops));
    hasAudited.set(true);
    isAuditing.set(false);
    return true;
}

bool AuditState::fail(Ticket ticket, std::string text) {
    if (!isCurrent(ticket)) {
        return false;
    }
    findings.set({});
    stops.set({});
    hasAudited.set(false);
    message.set(std::move(text));
    isAuditing.set(false);
    return true;
}

void AuditState::deviceChanged() {
    // A running audit read the old screen: its results must never land on the new one, and it
    // must not hold off an audit of the new device either.
    ++generation_;
    findings.set({});
    stops.set({});
    hasAudited.set(false);
    message.set(std::nullopt);
    selectedFinding.set(std::nullopt);
    isAuditing.set(false);
}

} // namespace obrisk::studio
