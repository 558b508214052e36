/*
 * Works out which simulator services to disable or put back, and checks observed states against a
 * selection. desired turns categories and single-service overrides into one set of labels after
 * checkSelection has vetted the names. plan weighs that set and an optional receipt against the
 * observed states and returns the changes with a new receipt; planLive and planLiveTransition add
 * rules on top of it. The receipt has to be passed to the next plan, because it holds the states
 * from before the first disable. Verification starts from the same desired set and reports
 * differences without planning changes.
 */
#include "services.h"

#include "ios_features.h"

namespace obrisk::perfprobe {

using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;

namespace {

std::string planErrorText(PlanError::Kind kind, const std::string& subject) {
    switch (kind) {
    case PlanError::Kind::IncompatibleProfile:
        return "The profile's version, platform, or service catalog is incompatible";
    case PlanError::Kind::UnknownCategory:
        return "Unknown service category: " + subject;
    case PlanError::Kind::UnknownService:
        return "Unmanaged simulator service: " + subject;
    case PlanError::Kind::ConflictingService:
        return "Both keep and disable were requested for " + subject;
    case PlanError::Kind::InvalidReceipt:
        return "Invalid restore receipt for " + subject;
    case PlanError::Kind::Drift:
        return subject + " changed outside this profile";
    case PlanError::Kind::NeedsShutdown:
        return "Shut down the simulator before restoring service overrides";
    // Here subject is a complete message already: plan and verdict pass on the text of a Failure
    // they caught.
    case PlanError::Kind::Capability:
        return subject;
    case PlanError::Kind::ReconcileProfile:
        return "Reconciliation requires the same applied tuning profile";
    }
    return subject;
}

} // namespace

PlanError::PlanError(Kind kind, const std::string& subject)
    : Failure(planErrorText(kind, subject)), kind_(kind) { }

// --- Catalogue -------------------------------------------------------------------------

const std::set<std::string>& managedLabels() {
    // Collected from the catalogue once, on first use. A label listed by several categories
    // appears a single time.
    static const std::set<std::string> labels = [] {
        std::set<std::string> all;
        for (const auto& category : catalog()) {
            all.insert(category.labels.begin(), category.labels.end());
        }
        return all;
    }();
    return labels;
}

bool isManaged(const std::string& label) {
    return managedLabels().count(label) != 0;
}

// An unknown id gives null, which checkSelection turns into an UnknownCategory error.
const Category* findCategory(std::string_view id) {
    for (const auto& category : catalog()) {
        if (category.id == id) {
            return &category;
        }
    }
    return nullptr;
}

std::set<std::string> leanCategories() {
    std::set<std::string> ids;
    for (const auto& category : catalog()) {
        // Opt-in categories stay out of the lean set, so they are selected only when named
        // explicitly.
        if (!category.optIn) {
            ids.insert(category.id);
        }
    }
    return ids;
}

Out categoryJson(const Category& c) {
    return OutObject{{"id", c.id},
                     {"name", c.name},
                     {"impact", c.impact},
                     {"labels", Out::strings(c.labels)},
                     {"opt_in", c.optIn}};
}

// --- Overrides, selections and profiles ------------------------------------------------

const char* overrideName(Override value) {
    switch (value) {
    case Override::Absent:
        return "absent";
    case Override::Enabled:
        return "enabled";
    case Override::Disabled:
        return "disabled";
    }
    return "absent";
}

Override readOverride(const Value& value) {
    // The cast turns a position in this list into an Override, so the names must stand in the
    // order of the enumerators.
    return static_cast<Override>(json::readVariant(value, {"absent", "enabled", "disabled"}));
}

OverrideMap readOverrideMap(const Value& value) {
    OverrideMap map;
    for (const auto& m : json::readObject(value)) {
        // Assignment lets the later of two equal keys win, where an insert would keep the first.
        map[m.key] = readOverride(m.value);
    }
    return map;
}

Out overrideMapJson(const OverrideMap& map) {
    OutObject o;
    for (const auto& [label, state] : map) {
        o.emplace_back(label, overrideName(state));
    }
    return o;
}

ServiceOverrides readServiceOverrides(const Value& value) {
    static const json::RecordShape shape{"ServiceOverrides", {"disabled", "kept"}, {false, false}, 0};
    ServiceOverrides o;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        (i == 0 ? o.disabled : o.kept) = json::readStringSet(v);
    });
    return o;
}

Selection readSelection(const Value& value) {
    static const json::RecordShape shape{"Selection", {"categories", "service_overrides"}, {true, false}, 1};
    Selection s;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            s.categories = json::readStringSet(v);
        } else {
            s.serviceOverrides = readServiceOverrides(v);
        }
    });
    return s;
}

// Checks form and types only. A profile with a foreign platform or unknown labels still reads;
// validate rejects it.
Profile readProfile(const Value& value) {
    static const json::RecordShape shape{
        "Profile",
        {"version", "platform", "catalog_revision", "disabled_categories", "service_overrides"},
        {true, true, true, true, false},
        4};
    Profile p;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            // The upper bound given to readUnsigned is what makes the narrowing cast lossless.
            p.version = std::uint32_t(json::readUnsigned(v, UINT32_MAX, "u32"));
            break;
        case 1:
            p.platform = json::readString(v);
            break;
        case 2:
            p.catalogRevision = json::readString(v);
            break;
        case 3:
            p.disabledCategories = json::readStringSet(v);
            break;
        default:
            p.serviceOverrides = readServiceOverrides(v);
        }
    });
    return p;
}

Out serviceOverridesJson(const ServiceOverrides& o) {
    OutObject out;
    // Empty sets are left out. The reader treats both fields as optional, so the value is the same
    // after a round trip.
    if (!o.disabled.empty()) {
        out.emplace_back("disabled", Out::strings(o.disabled));
    }
    if (!o.kept.empty()) {
        out.emplace_back("kept", Out::strings(o.kept));
    }
    return out;
}

Out selectionJson(const Selection& s) {
    OutObject out{{"categories", Out::strings(s.categories)}};
    if (!s.serviceOverrides.empty()) {
        out.emplace_back("service_overrides", serviceOverridesJson(s.serviceOverrides));
    }
    return out;
}

Out profileJson(const Profile& p) {
    OutObject out{{"version", std::uint64_t(p.version)},
                  {"platform", p.platform},
                  {"catalog_revision", p.catalogRevision},
                  {"disabled_categories", Out::strings(p.disabledCategories)}};
    // fromSelection gives version 1 exactly when there are no overrides, so a version 1 profile
    // made there is written without this field.
    if (!p.serviceOverrides.empty()) {
        out.emplace_back("service_overrides", serviceOverridesJson(p.serviceOverrides));
    }
    return out;
}

// Requires known categories, managed labels, and no label in both override sets. It throws on the
// first violation, with categories checked before labels and labels before conflicts.
void checkSelection(const std::set<std::string>& categories, const ServiceOverrides& overrides) {
    for (const auto& id : categories) {
        if (!findCategory(id)) {
            throw PlanError(PlanError::Kind::UnknownCategory, id);
        }
    }
    // Merging both sets first means that the first unknown label in sorted order is reported,
    // whichever set it came from.
    std::set<std::string> all = overrides.disabled;
    all.insert(overrides.kept.begin(), overrides.kept.end());
    for (const auto& label : all) {
        if (!isManaged(label)) {
            throw PlanError(PlanError::Kind::UnknownService, label);
        }
    }
    for (const auto& label : overrides.disabled) {
        if (overrides.kept.count(label)) {
            throw PlanError(PlanError::Kind::ConflictingService, label);
        }
    }
}

Profile Profile::fromSelection(Selection selection) {
    // Has to run before the moves below, which empty the selection.
    checkSelection(selection.categories, selection.serviceOverrides);
    Profile p;
    // Version 2 is used only when there are overrides, so a profile of categories alone keeps the
    // version 1 form.
    p.version = selection.serviceOverrides.empty() ? 1 : 2;
    p.platform = kProfilePlatform;
    p.catalogRevision = kCatalogRevision;
    p.disabledCategories = std::move(selection.categories);
    p.serviceOverrides = std::move(selection.serviceOverrides);
    return p;
}

Profile Profile::fromCategories(std::set<std::string> categories) {
    return fromSelection(Selection{std::move(categories), {}});
}

// Moves both sets out of the profile; the && limits calls to objects that are about to be
// discarded.
Selection Profile::intoSelection() && {
    return Selection{std::move(disabledCategories), std::move(serviceOverrides)};
}

void Profile::validate() const {
    // Version 2 is accepted with or without overrides, version 1 only without them, and any other
    // version is refused. The platform and the catalogue revision must match exactly.
    bool shapeOk = version == 2 || (version == 1 && serviceOverrides.empty());
    if (!shapeOk || platform != kProfilePlatform || catalogRevision != kCatalogRevision) {
        throw PlanError(PlanError::Kind::IncompatibleProfile);
    }
    checkSelection(disabledCategories, serviceOverrides);
}

// --- Plans -----------------------------------------------------------------------------

std::set<std::string> desired(const std::set<std::string>& categories, const ServiceOverrides& overrides) {
    checkSelection(categories, overrides);
    // A label shared with an unselected category is protected. If A lists x and y and B lists y
    // and z, selecting A alone gives only x, while selecting both gives x, y and z.
    std::set<std::string> isProtected;
    for (const auto& c : catalog()) {
        if (!categories.count(c.id)) {
            isProtected.insert(c.labels.begin(), c.labels.end());
        }
    }
    std::set<std::string> result;
    for (const auto& c : catalog()) {
        if (categories.count(c.id)) {
            for (const auto& label : c.labels) {
                if (!isProtected.count(label)) {
                    result.insert(label);
                }
            }
        }
    }
    // Single-service overrides are applied after the category rules and therefore win. In the
    // example above, y in disabled brings it back despite its protection, and x in kept removes
    // it.
    result.insert(overrides.disabled.begin(), overrides.disabled.end());
    for (const auto& label : overrides.kept) {
        result.erase(label);
    }
    return result;
}

namespace {

Receipt readReceipt(const Value& value) {
    static const json::RecordShape shape{
        "Receipt", {"categories", "originals", "service_overrides"}, {true, true, false}, 2};
    Receipt r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.categories = json::readStringSet(v);
        } else if (i == 1) {
            r.originals = readOverrideMap(v);
        } else {
            r.serviceOverrides = readServiceOverrides(v);
        }
    });
    return r;
}

Out receiptJson(const Receipt& r) {
    OutObject out{{"categories", Out::strings(r.categories)}, {"originals", overrideMapJson(r.originals)}};
    if (!r.serviceOverrides.empty()) {
        out.emplace_back("service_overrides", serviceOverridesJson(r.serviceOverrides));
    }
    return out;
}

// A label missing from the observation counts as Absent, the same as one listed as absent.
Override stateOf(const OverrideMap& observed, const std::string& label) {
    auto it = observed.find(label);
    return it == observed.end() ? Override::Absent : it->second;
}

} // namespace

PlanRequest readPlanRequest(const Value& value) {
    static const json::RecordShape shape{
        "Request",
        {"categories", "observed", "receipt", "service_overrides", "required", "reconcile"},
        {true, true, false, false, false, false},
        3};
    PlanRequest r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            r.categories = json::readStringSet(v);
            break;
        case 1:
            r.observed = readOverrideMap(v);
            break;
        case 2:
            // An explicit null means the same as leaving the receipt out.
            if (json::isNull(v)) {
                r.receipt.reset();
            } else {
                r.receipt = readReceipt(v);
            }
            break;
        case 3:
            r.serviceOverrides = readServiceOverrides(v);
            break;
        case 4:
            r.required = json::readStringSet(v);
            break;
        default:
            r.reconcile = json::readBool(v);
        }
    });
    return r;
}

LiveTransitionRequest readLiveTransitionRequest(const Value& value) {
    static const json::RecordShape shape{
        "LiveTransitionRequest", {"request", "deferred_absences"}, {true, false}, 1};
    LiveTransitionRequest r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.request = readPlanRequest(v);
        } else {
            r.deferredAbsences = json::readStringSet(v);
        }
    });
    return r;
}

Out changesJson(const ChangeMap& changes) {
    OutObject out;
    for (const auto& [label, change] : changes) {
        out.emplace_back(
            label, OutObject{{"before", overrideName(change.before)}, {"after", overrideName(change.after)}});
    }
    return out;
}

Out planJson(const Plan& p) {
    return OutObject{{"changes", changesJson(p.changes)},
                     {"receipt", p.receipt ? receiptJson(*p.receipt) : Out()}};
}

// Works in two passes: the receipt's labels are carried forward or put back, then desired labels
// that aren't disabled yet get a change. The first conflict throws, so no partial plan is
// returned.
Plan plan(PlanRequest request) {
    const auto D = desired(request.categories, request.serviceOverrides);
    if (request.reconcile) {
        // With nothing to disable there is no profile to reconcile.
        if (D.empty()) {
            throw PlanError(PlanError::Kind::ReconcileProfile);
        }
        for (const auto& [label, state] : request.observed) {
            // Only managed labels count as drift; services outside the catalogue may be disabled
            // without stopping the plan.
            if (state == Override::Disabled && isManaged(label) && !D.count(label)) {
                throw PlanError(PlanError::Kind::Drift, label);
            }
        }
    }
    ChangeMap changes;
    OverrideMap originals;
    if (request.receipt) {
        const Receipt& R = *request.receipt;
        const auto P = desired(R.categories, R.serviceOverrides);
        // The resulting label sets are compared, not the category names, so two selections that
        // disable the same labels match.
        if (request.reconcile && P != D) {
            throw PlanError(PlanError::Kind::ReconcileProfile);
        }
        for (const auto& [label, recorded] : R.originals) {
            // A recorded label must belong to the receipt's own desired set. Its original can't be
            // Disabled either, because the second pass makes no record for a label that was
            // disabled already.
            if (!P.count(label) || recorded == Override::Disabled) {
                throw PlanError(PlanError::Kind::InvalidReceipt, label);
            }
            Override state = stateOf(request.observed, label);
            // A label under the receipt should still be disabled. Reconcile also accepts one that
            // fell back to its recorded state: recorded Enabled and observed Enabled is disabled
            // again, while observed Absent is drift in both modes.
            if (state != Override::Disabled && !(request.reconcile && state == recorded)) {
                throw PlanError(PlanError::Kind::Drift, label);
            }
            if (D.count(label)) {
                originals[label] = recorded;
            } else {
                // The label is no longer wanted, so it returns to its recorded state. Reconcile
                // doesn't get here, since P equals D there; the check above has thus proved the
                // observed state to be Disabled.
                changes[label] = Change{Override::Disabled, recorded};
            }
        }
    }
    for (const auto& label : D) {
        Override state = stateOf(request.observed, label);
        // Already disabled, so there is no change. If the receipt has no record either, none is
        // added, and a later restore leaves the label disabled as it was found.
        if (state == Override::Disabled) {
            continue;
        }
        bool kept = originals.count(label) != 0;
        // A desired label without a record was already disabled when the receipt was made. If it
        // isn't now, something else changed it, and reconcile has no original to tie it to.
        if (request.receipt && request.reconcile && !kept) {
            throw PlanError(PlanError::Kind::Drift, label);
        }
        // A record kept from the receipt holds the state from before the first disable.
        if (!kept) {
            originals[label] = state;
        }
        // With no receipt and x observed as Enabled, this plans Enabled to Disabled and records
        // Enabled. A later plan with an empty selection and that receipt plans Disabled to
        // Enabled.
        changes[label] = Change{state, Override::Disabled};
    }
    try {
        // Features are checked against the state after the plan: a planned change decides first,
        // and the observed state applies where there is none.
        ios_features::requireAvailable(request.required, [&](const std::string& label) {
            auto it = changes.find(label);
            if (it != changes.end()) {
                return it->second.after == Override::Disabled;
            }
            return stateOf(request.observed, label) == Override::Disabled;
        });
    } catch (const PlanError&) {
        // PlanError is itself a Failure, so this handler must come first; otherwise its kind would
        // be replaced by Capability.
        throw;
    } catch (const Failure& failure) {
        throw PlanError(PlanError::Kind::Capability, failure.what());
    }
    Plan result;
    result.changes = std::move(changes);
    // An empty selection disables nothing, so the plan ends without a receipt. Overrides that only
    // keep services still produce one.
    if (!(request.categories.empty() && request.serviceOverrides.empty())) {
        result.receipt = Receipt{request.categories, std::move(originals), request.serviceOverrides};
    }
    return result;
}

Plan planLive(PlanRequest request) {
    Plan p = plan(std::move(request));
    for (const auto& [label, change] : p.changes) {
        // A change ending in Enabled or Absent puts a service back, which this variant refuses;
        // disabling is all it lets through.
        if (change.after != Override::Disabled) {
            throw PlanError(PlanError::Kind::NeedsShutdown);
        }
    }
    return p;
}

// Handles labels whose end state is Absent but which are left Enabled for now. They come in as
// deferredAbsences, are planned as Absent, and are shown in launchdChanges as Enabled.
LiveTransition planLiveTransition(LiveTransitionRequest request) {
    PlanRequest& Q = request.request;
    for (const auto& label : request.deferredAbsences) {
        if (!isManaged(label)) {
            throw PlanError(PlanError::Kind::InvalidReceipt, label);
        }
        // A label with a receipt record is one the profile has disabled, so it can't also be
        // waiting to become absent.
        if (Q.receipt && Q.receipt->originals.count(label)) {
            throw PlanError(PlanError::Kind::InvalidReceipt, label);
        }
        auto it = Q.observed.find(label);
        bool enabled = it != Q.observed.end() && it->second == Override::Enabled;
        if (it != Q.observed.end()) {
            // Removing the entry makes plan see the label as Absent, so a new receipt records
            // Absent and not the temporary Enabled.
            Q.observed.erase(it);
        }
        // A deferred label must be observed as Enabled. Missing, absent or disabled means that
        // something else changed it.
        if (!enabled) {
            throw PlanError(PlanError::Kind::Drift, label);
        }
    }
    LiveTransition t;
    t.plan = plan(std::move(Q));
    // Moved over only after planning. Labels that the plan doesn't touch remain in the set and are
    // returned as still deferred.
    t.deferredAbsences = std::move(request.deferredAbsences);
    for (const auto& [label, change] : t.plan.changes) {
        Override before = change.before;
        // erase returns 1 for a deferred label, whose planned before state is Absent although it
        // is really Enabled. Since it changes now, its deferral ends.
        if (t.deferredAbsences.erase(label)) {
            before = Override::Enabled;
        }
        Override after = change.after;
        // Disabled to Absent becomes Disabled to Enabled, and the label joins the deferred set. If
        // the next request disables it again, the launchd change reads Enabled to Disabled while
        // the plan's reads Absent to Disabled.
        if (after == Override::Absent) {
            t.deferredAbsences.insert(label);
            after = Override::Enabled;
        }
        t.launchdChanges[label] = Change{before, after};
    }
    return t;
}

// --- Verification ----------------------------------------------------------------------

Inspection readInspection(const Value& value) {
    static const json::RecordShape shape{"Inspection", {"selection", "observed"}, {true, true}, 2};
    Inspection r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.selection = readSelection(v);
        } else {
            r.observed = readOverrideMap(v);
        }
    });
    return r;
}

ProfileInspection readProfileInspection(const Value& value) {
    static const json::RecordShape shape{
        "ProfileInspection", {"selection", "saved", "live", "required"}, {true, true, false, false}, 3};
    ProfileInspection r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            r.selection = readSelection(v);
            break;
        case 1:
            r.saved = readOverrideMap(v);
            break;
        case 2:
            // Null means that no live map was taken, which differs from an empty map, in which
            // nothing is disabled.
            if (json::isNull(v)) {
                r.live.reset();
            } else {
                r.live = readOverrideMap(v);
            }
            break;
        default:
            r.required = json::readStringSet(v);
        }
    });
    return r;
}

// Takes the difference in both directions. If D holds a and b while b and c are disabled, a is
// missing and c is unexpected. Disabled labels outside the catalogue are ignored.
Verification verifyOverrides(const std::set<std::string>& D, const OverrideMap& map) {
    std::set<std::string> disabled;
    for (const auto& [label, state] : map) {
        if (state == Override::Disabled && isManaged(label)) {
            disabled.insert(label);
        }
    }
    Verification v;
    for (const auto& label : D) {
        if (!disabled.count(label)) {
            v.missingDisabled.insert(label);
        }
    }
    for (const auto& label : disabled) {
        if (!D.count(label)) {
            v.unexpectedDisabled.insert(label);
        }
    }
    return v;
}

Verification verify(Inspection inspection) {
    return verifyOverrides(desired(inspection.selection.categories, inspection.selection.serviceOverrides),
                           inspection.observed);
}

Out verificationJson(const Verification& v) {
    return OutObject{{"missing_disabled", Out::strings(v.missingDisabled)},
                     {"unexpected_disabled", Out::strings(v.unexpectedDisabled)}};
}

namespace {

// The result for one override map, so that the saved and live maps can be judged and written
// alike.
struct MapVerdict {
    Verification verification;
    std::vector<ios_features::FeatureStatus> blocked;
    bool clean() const {
        return verification.missingDisabled.empty() && verification.unexpectedDisabled.empty() &&
               blocked.empty();
    }
    Out json() const {
        OutArray statuses;
        for (const auto& s : blocked) {
            statuses.push_back(ios_features::statusJson(s));
        }
        return OutObject{{"missing_disabled", Out::strings(verification.missingDisabled)},
                         {"unexpected_disabled", Out::strings(verification.unexpectedDisabled)},
                         {"blocked_features", std::move(statuses)}};
    }
};

MapVerdict verdict(const std::set<std::string>& D, const OverrideMap& map,
                   const std::set<std::string>& required) {
    std::vector<ios_features::FeatureStatus> statuses;
    try {
        statuses = ios_features::check(required, [&](const std::string& label) {
            auto it = map.find(label);
            return it != map.end() && it->second == Override::Disabled;
        });
    } catch (const Failure& failure) {
        // Keeps the message but changes the type, so the error is reported the same way as a
        // failed feature check in plan.
        throw PlanError(PlanError::Kind::Capability, failure.what());
    }
    MapVerdict v;
    v.verification = verifyOverrides(D, map);
    for (auto& s : statuses) {
        // Only features with at least one disabled label are kept, so an empty blocked list means
        // that no required feature is held back.
        if (!s.disabled.empty()) {
            v.blocked.push_back(std::move(s));
        }
    }
    return v;
}

} // namespace

Out verifyProfile(ProfileInspection inspection) {
    // Both maps are judged against this one set, so a difference between the two verdicts comes
    // from the maps themselves.
    const auto D = desired(inspection.selection.categories, inspection.selection.serviceOverrides);
    MapVerdict saved = verdict(D, inspection.saved, inspection.required);
    std::optional<MapVerdict> live;
    if (inspection.live) {
        live = verdict(D, *inspection.live, inspection.required);
    }
    // A missing live map doesn't count against the match; if there is one, both maps have to be
    // clean.
    bool matches = saved.clean() && (!live || live->clean());
    return OutObject{{"matches", matches}, {"saved", saved.json()}, {"live", live ? live->json() : Out()}};
}

} // namespace obrisk::perfprobe
