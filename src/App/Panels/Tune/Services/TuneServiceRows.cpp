#include "App/Panels/Tune/Services/TuneServiceRows.h"

#include <algorithm>

namespace obrisk {

std::string TuneServiceRows::switchTitle(const ServiceCategory& category) {
    return "Disable " + category.name;
}

bool TuneServiceRows::isOff(const ServiceSelection& selection, const std::string& categoryID) {
    return selection.categories.contains(categoryID);
}

ServiceSelection TuneServiceRows::withCategory(ServiceSelection selection, const std::string& categoryID,
                                               bool off) {
    if (off) {
        selection.categories.insert(categoryID);
    } else {
        selection.categories.erase(categoryID);
    }
    return selection;
}

TuneServiceChoice TuneServiceRows::choice(const ServiceSelection& selection, const std::string& label) {
    const std::optional<ServiceOverrides>& current = selection.serviceOverrides;
    if (current && current->disabled && current->disabled->contains(label)) {
        return TuneServiceChoice::disable;
    }
    if (current && current->kept && current->kept->contains(label)) {
        return TuneServiceChoice::keep;
    }
    return TuneServiceChoice::inherit;
}

ServiceSelection TuneServiceRows::withChoice(ServiceSelection selection, const std::string& label,
                                             TuneServiceChoice choice) {
    const std::optional<ServiceOverrides>& current = selection.serviceOverrides;
    std::set<std::string> disabled =
        current ? current->disabled.value_or(std::set<std::string>{}) : std::set<std::string>{};
    std::set<std::string> kept =
        current ? current->kept.value_or(std::set<std::string>{}) : std::set<std::string>{};
    disabled.erase(label);
    kept.erase(label);
    if (choice == TuneServiceChoice::keep) {
        kept.insert(label);
    } else if (choice == TuneServiceChoice::disable) {
        disabled.insert(label);
    }
    if (disabled.empty() && kept.empty()) {
        selection.serviceOverrides.reset();
        return selection;
    }
    ServiceOverrides written;
    if (!disabled.empty()) {
        written.disabled = std::move(disabled);
    }
    if (!kept.empty()) {
        written.kept = std::move(kept);
    }
    selection.serviceOverrides = std::move(written);
    return selection;
}

std::optional<std::string> TuneServiceRows::offNote(const ServiceCategory& category,
                                                    const std::optional<ServiceStatus>& status) {
    if (!status) {
        return std::nullopt;
    }
    const auto off =
        std::count_if(category.labels.begin(), category.labels.end(), [&](const std::string& label) {
            auto found = status->observed.find(label);
            return found != status->observed.end() && found->second == ServiceOverride::disabled;
        });
    if (off == 0) {
        return std::nullopt;
    }
    return std::to_string(off) + " service overrides off";
}

} // namespace obrisk
