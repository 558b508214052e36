/*
 * Relates simulator features to the service labels they depend on and reports which features lose
 * a service when labels are disabled. `check` is the core: `requireAvailable` turns its result
 * into a refusal, and `doctor` into a report built from observed overrides. `impact` goes the
 * other way, from a set of changes to the features they touch. Statuses and impacts point at
 * catalog elements instead of copying them, so those elements must stay in place while a result is
 * in use.
 */
#include "ios_features.h"

namespace obrisk::perfprobe::ios_features {

using json::Out;
using json::OutArray;
using json::OutObject;

const Feature& find(const std::string& id) {
    for (const auto& feature : catalog()) {
        if (feature.id == id) {
            return feature;
        }
    }
    throw Failure("Unknown simulator feature: " + id);
}

// Gives one status per required id, in the set's order, even when nothing is disabled; an empty
// `disabled` list is what marks a feature as available. An unknown id throws through `find`.
std::vector<FeatureStatus> check(const std::set<std::string>& required, const DisabledPredicate& disabled) {
    std::vector<FeatureStatus> statuses;
    for (const auto& id : required) {
        const Feature& feature = find(id);
        FeatureStatus status{&feature, {}};
        for (const auto& label : feature.labels) {
            if (disabled(label)) {
                status.disabled.push_back(label);
            }
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

// Stops at the first feature with a disabled label, but names all of that feature's disabled
// labels, joined as "a, b".
void requireAvailable(const std::set<std::string>& required, const DisabledPredicate& disabled) {
    for (const auto& status : check(required, disabled)) {
        if (status.disabled.empty()) {
            continue;
        }
        std::string labels;
        for (const auto& label : status.disabled) {
            labels += (labels.empty() ? "" : ", ") + label;
        }
        throw Failure("Required capability " + status.feature->id +
                      " would have disabled services: " + labels);
    }
}

std::vector<Impact> impact(const ChangeMap& changes) {
    std::vector<Impact> impacts;
    for (const auto& feature : catalog()) {
        Impact entry{&feature, {}, {}};
        for (const auto& label : feature.labels) {
            auto it = changes.find(label);
            if (it == changes.end()) {
                continue;
            }
            // `after` is tested first, so a label that is Disabled on both sides counts as
            // disabling. Restoring needs Disabled before and something else after.
            if (it->second.after == Override::Disabled) {
                entry.disabling.push_back(label);
            } else if (it->second.before == Override::Disabled) {
                entry.restoring.push_back(label);
            }
        }
        if (!entry.disabling.empty() || !entry.restoring.empty()) {
            impacts.push_back(std::move(entry));
        }
    }
    return impacts;
}

// An empty list would count as ready, which is why `doctor` refuses a request without required
// features.
bool Report::ready() const {
    for (const auto& status : features) {
        if (!status.disabled.empty()) {
            return false;
        }
    }
    return true;
}

Report doctor(Request request) {
    if (request.required.empty()) {
        throw Failure("Select at least one required simulator feature");
    }
    return Report{check(request.required, [&](const std::string& label) {
        auto it = request.observed.find(label);
        // A label with no observed override counts as not disabled.
        return it != request.observed.end() && it->second == Override::Disabled;
    })};
}

Selection leanFor(const std::set<std::string>& required) {
    Selection selection;
    selection.categories = leanCategories();
    for (const auto& id : required) {
        for (const auto& label : find(id).labels) {
            // Labels that are not managed are left out of the kept set; the lean categories
            // themselves stay the same whatever is required.
            if (isManaged(label)) {
                selection.serviceOverrides.kept.insert(label);
            }
        }
    }
    return selection;
}

Request readRequest(const json::Value& value) {
    static const json::RecordShape shape{"Request", {"required", "observed"}, {true, true}, 2};
    Request r;
    // The index follows the order of the names in `shape`, so reordering them means changing the
    // branches too.
    json::readRecord(value, shape, [&](std::size_t i, const json::Value& v) {
        if (i == 0) {
            r.required = json::readStringSet(v);
        } else {
            r.observed = readOverrideMap(v);
        }
    });
    return r;
}

Out featureJson(const Feature& f) {
    return OutObject{{"id", f.id}, {"name", f.name}, {"labels", Out::strings(f.labels)}};
}

Out statusJson(const FeatureStatus& s, bool sortedKeys) {
    if (sortedKeys) {
        return OutObject{
            {"disabled", Out::strings(s.disabled)}, {"id", s.feature->id}, {"name", s.feature->name}};
    }
    return OutObject{
        {"id", s.feature->id}, {"name", s.feature->name}, {"disabled", Out::strings(s.disabled)}};
}

Out impactsJson(const std::vector<Impact>& impacts) {
    OutArray out;
    for (const auto& i : impacts) {
        out.push_back(OutObject{{"id", i.feature->id},
                                {"name", i.feature->name},
                                {"disabling", Out::strings(i.disabling)},
                                {"restoring", Out::strings(i.restoring)}});
    }
    return out;
}

Out reportJson(const Report& report) {
    OutArray statuses;
    for (const auto& s : report.features) {
        statuses.push_back(statusJson(s));
    }
    return OutObject{{"features", std::move(statuses)}};
}

} // namespace obrisk::perfprobe::ios_features
