#include "App/Panels/Tune/Services/TuneServiceRows.h"

#include "App/Services/PerformanceToken.h"

#include <algorithm>

namespace obrisk {

namespace tunerows_detail {

std::optional<std::set<std::string>> labels(const JSONValue& overrides, std::string_view key) {
    const JSONValue* list = overrides[key];
    if (!list || !list->asArray()) {
        return std::nullopt;
    }
    std::set<std::string> labels;
    for (const JSONValue& label : *list->asArray()) {
        if (label.asString()) {
            labels.insert(*label.asString());
        }
    }
    return labels;
}

} // namespace tunerows_detail

std::optional<TuneServiceRows::Overrides> TuneServiceRows::overrides(const ServiceSelection& selection) {
    if (!selection.serviceOverrides) {
        return std::nullopt;
    }
    return Overrides{tunerows_detail::labels(*selection.serviceOverrides, "disabled"),
                     tunerows_detail::labels(*selection.serviceOverrides, "kept")};
}

bool TuneServiceRows::same(const ServiceSelection& a, const ServiceSelection& b) {
    return a.categories == b.categories && overrides(a) == overrides(b);
}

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
    std::optional<Overrides> current = overrides(selection);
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
    std::optional<Overrides> current = overrides(selection);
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
    JSONObject written;
    if (!disabled.empty()) {
        written["disabled"] = sortedTexts(disabled);
    }
    if (!kept.empty()) {
        written["kept"] = sortedTexts(kept);
    }
    selection.serviceOverrides = JSONValue(std::move(written));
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
