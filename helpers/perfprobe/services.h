// Simulator service tuning: the category catalogue, managed launchd labels, selections
// and profiles, plans and live transitions of launchd overrides, and their verification.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe {

// The error of the service operations; its text is its only outward form.
class PlanError : public Failure {
public:
    enum class Kind {
        IncompatibleProfile,
        UnknownCategory,
        UnknownService,
        ConflictingService,
        InvalidReceipt,
        Drift,
        NeedsShutdown,
        Capability,
        ReconcileProfile,
    };
    PlanError(Kind kind, const std::string& subject = {});
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct Category {
    std::string id;
    std::string name;
    std::string impact;
    std::vector<std::string> labels;
    bool optIn = false;
};

const std::vector<Category>& catalog();
const std::set<std::string>& managedLabels();
bool isManaged(const std::string& label);
const Category* findCategory(std::string_view id);
std::set<std::string> leanCategories();
json::Out categoryJson(const Category& category);

enum class Override { Absent, Enabled, Disabled };
using OverrideMap = std::map<std::string, Override>;
const char* overrideName(Override value);
Override readOverride(const json::Value& value);
OverrideMap readOverrideMap(const json::Value& value);
json::Out overrideMapJson(const OverrideMap& map);

struct ServiceOverrides {
    std::set<std::string> disabled;
    std::set<std::string> kept;
    bool empty() const { return disabled.empty() && kept.empty(); }
    bool operator==(const ServiceOverrides&) const = default;
};

struct Selection {
    std::set<std::string> categories;
    ServiceOverrides serviceOverrides;
};

inline constexpr const char* kProfilePlatform = "ios-simulator";
inline constexpr const char* kCatalogRevision = "7e374b3839d49608a681d1f8b9ca0dd83d35189e";

struct Profile {
    std::uint32_t version = 1;
    std::string platform;
    std::string catalogRevision;
    std::set<std::string> disabledCategories;
    ServiceOverrides serviceOverrides;

    static Profile fromCategories(std::set<std::string> categories);
    static Profile fromSelection(Selection selection);
    Selection intoSelection() &&;
    void validate() const;
};

ServiceOverrides readServiceOverrides(const json::Value& value);
Selection readSelection(const json::Value& value);
Profile readProfile(const json::Value& value);
json::Out serviceOverridesJson(const ServiceOverrides& overrides);
json::Out selectionJson(const Selection& selection);
json::Out profileJson(const Profile& profile);

void checkSelection(const std::set<std::string>& categories, const ServiceOverrides& overrides);
std::set<std::string> desired(const std::set<std::string>& categories, const ServiceOverrides& overrides);

struct Receipt {
    std::set<std::string> categories;
    OverrideMap originals;
    ServiceOverrides serviceOverrides;
};

struct PlanRequest {
    std::set<std::string> categories;
    OverrideMap observed;
    std::optional<Receipt> receipt;
    ServiceOverrides serviceOverrides;
    std::set<std::string> required;
    bool reconcile = false;
};

struct Change {
    Override before;
    Override after;
};
using ChangeMap = std::map<std::string, Change>;

struct Plan {
    ChangeMap changes;
    std::optional<Receipt> receipt;
};

struct LiveTransitionRequest {
    PlanRequest request;
    std::set<std::string> deferredAbsences;
};

struct LiveTransition {
    Plan plan;
    ChangeMap launchdChanges;
    std::set<std::string> deferredAbsences;
};

PlanRequest readPlanRequest(const json::Value& value);
LiveTransitionRequest readLiveTransitionRequest(const json::Value& value);
json::Out changesJson(const ChangeMap& changes);
json::Out planJson(const Plan& plan);

Plan plan(PlanRequest request);
Plan planLive(PlanRequest request);
LiveTransition planLiveTransition(LiveTransitionRequest request);

struct Inspection {
    Selection selection;
    OverrideMap observed;
};

struct ProfileInspection {
    Selection selection;
    OverrideMap saved;
    std::optional<OverrideMap> live;
    std::set<std::string> required;
};

struct Verification {
    std::set<std::string> missingDisabled;
    std::set<std::string> unexpectedDisabled;
};

Inspection readInspection(const json::Value& value);
ProfileInspection readProfileInspection(const json::Value& value);
Verification verifyOverrides(const std::set<std::string>& desiredSet, const OverrideMap& map);
Verification verify(Inspection inspection);
json::Out verificationJson(const Verification& verification);
// The `verify-report` reply, already in its written form.
json::Out verifyProfile(ProfileInspection inspection);

} // namespace obrisk::perfprobe
