// Capability features: what an app under test may need from the simulator's services,
// and the operations that keep those services running.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "services.h"

namespace obrisk::perfprobe::ios_features {

struct Feature {
    std::string id;
    std::string name;
    std::vector<std::string> labels;
};

struct FeatureStatus {
    const Feature* feature;
    std::vector<std::string> disabled;
};

struct Impact {
    const Feature* feature;
    std::vector<std::string> disabling;
    std::vector<std::string> restoring;
};

struct Request {
    std::set<std::string> required;
    OverrideMap observed;
};

struct Report {
    std::vector<FeatureStatus> features;
    bool ready() const;
};

using DisabledPredicate = std::function<bool(const std::string& label)>;

const std::vector<Feature>& catalog();
const Feature& find(const std::string& id);
std::vector<FeatureStatus> check(const std::set<std::string>& required, const DisabledPredicate& disabled);
void requireAvailable(const std::set<std::string>& required, const DisabledPredicate& disabled);
std::vector<Impact> impact(const ChangeMap& changes);
Report doctor(Request request);
Selection leanFor(const std::set<std::string>& required);

Request readRequest(const json::Value& value);
json::Out featureJson(const Feature& feature);
// Keys in field order (`id`, `name`, `disabled`), or sorted for generic replies.
json::Out statusJson(const FeatureStatus& status, bool sortedKeys = false);
json::Out impactsJson(const std::vector<Impact>& impacts);
json::Out reportJson(const Report& report);

} // namespace obrisk::perfprobe::ios_features
