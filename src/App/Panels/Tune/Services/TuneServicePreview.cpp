#include "App/Panels/Tune/Services/TuneServicePreview.h"

#include <algorithm>

namespace obrisk {

const ServiceChanges& TuneServicePreview::changes() const {
    return details.launchdChanges ? *details.launchdChanges : details.plan.changes;
}

std::string TuneServicePreview::message(const std::string& deviceName) const {
    return std::to_string(changes().size()) + " service overrides will change on " + deviceName + ".";
}

std::string TuneServicePreview::actionTitle() const {
    if (isLive()) {
        return "Apply now";
    }
    return restoring ? "Restore" : "Apply";
}

std::vector<std::string> TuneServicePreview::notes() const {
    std::vector<std::string> notes;
    if (details.deferredAbsences && !details.deferredAbsences->empty()) {
        notes.push_back(std::to_string(details.deferredAbsences->size()) +
                        " temporary enable overrides can be removed after shutdown.");
    }
    if (details.launchdChanges &&
        std::any_of(details.launchdChanges->begin(), details.launchdChanges->end(),
                    [](const auto& change) { return change.second.after == ServiceOverride::enabled; })) {
        notes.emplace_back(onDemand);
    }
    for (const ServiceImpact& feature : details.affectedFeatures) {
        if (!feature.disabling.empty()) {
            notes.push_back("May affect " + feature.name);
        } else if (!feature.restoring.empty()) {
            notes.push_back("Restores overrides for " + feature.name);
        }
    }
    return notes;
}

std::vector<std::pair<std::string, std::string>> TuneServicePreview::lines() const {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [label, change] : changes()) {
        lines.emplace_back(label, std::string(rawValue(change.before)) + " \u2192 " +
                                      std::string(rawValue(change.after)));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace obrisk
