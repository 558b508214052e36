#include "App/Services/PerformanceToken.h"

#include "DeviceControl/Protocol/ControlDigest.h"

namespace obrisk {

JSONValue serviceChangesJSON(const ServiceChanges& changes) {
    JSONObject object;
    for (const auto& [label, change] : changes) {
        object[label] = JSONValue::object({{"before", std::string(rawValue(change.before))},
                                           {"after", std::string(rawValue(change.after))}});
    }
    return JSONValue(std::move(object));
}

JSONValue sortedTexts(const std::set<std::string>& texts) {
    JSONArray array;
    for (const std::string& text : texts) {
        array.push_back(JSONValue(text));
    }
    return JSONValue(std::move(array));
}

JSONValue performanceTokenRecord(std::string_view target, ControlPerformanceProfile profile,
                                 const ServicePreview& preview, const std::set<std::string>& required,
                                 bool reconcile, const std::optional<ControlSimulatorSet>& set) {
    JSONObject record{{"target", JSONValue(std::string(target))},
                      {"profile", JSONValue(std::string(rawValue(profile)))},
                      {"changes", serviceChangesJSON(preview.plan.changes)}};
    if (preview.plan.receipt) {
        JSONObject originals;
        for (const auto& [label, state] : preview.plan.receipt->originals) {
            originals[label] = JSONValue(std::string(rawValue(state)));
        }
        record["originals"] = JSONValue(std::move(originals));
    }
    if (preview.bootPID) {
        record["bootPID"] = JSONValue(*preview.bootPID);
    }
    if (preview.launchdChanges) {
        record["launchdChanges"] = serviceChangesJSON(*preview.launchdChanges);
    }
    if (preview.deferredAbsences) {
        record["deferredAbsences"] = sortedTexts(*preview.deferredAbsences);
    }
    if (preview.journalBytes) {
        record["journal"] = JSONValue(sha256Hex(*preview.journalBytes));
    }
    if (!required.empty()) {
        record["required"] = sortedTexts(required);
    }
    if (reconcile) {
        record["reconcile"] = JSONValue(true);
    }
    if (set) {
        record["simulatorSet"] = set->toJSON();
    }
    return JSONValue(std::move(record));
}

std::string performanceToken(std::string_view target, ControlPerformanceProfile profile,
                             const ServicePreview& preview, const std::set<std::string>& required,
                             bool reconcile, const std::optional<ControlSimulatorSet>& set) {
    return "sha256:" +
           sha256Hex(performanceTokenRecord(target, profile, preview, required, reconcile, set).encoded());
}

} // namespace obrisk
