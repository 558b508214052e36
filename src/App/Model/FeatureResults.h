#pragma once

// The result lines the state and conditions tools keep, one per feature: the outcome of the
// feature's last action, removed when its next action starts. A device's refusal of a feature
// writes no line: the pane shows the device's reason instead.
// Light header.

#include "App/Model/ControlFeature.h"
#include "Runtime/Observable.h"

#include <exception>
#include <map>
#include <optional>
#include <string>

namespace obrisk {

using FeatureResults = std::map<ControlFeature, std::string>;

// Writes the feature's line, or removes it when `line` is none.
void setFeatureResult(Observable<FeatureResults>& results, ControlFeature feature,
                      std::optional<std::string> line);

// Whether a device call failed because the device does not offer it (ControlError unsupported).
bool isRefusal(const std::exception_ptr& error);

} // namespace obrisk
