#pragma once

// Pure builders of what the simulator tools take for device conditions: the refusals of settings a
// simulator cannot show, the content-size category of a font scale, the defaults commands that
// write a value or put an old one back, the status-bar override options, a push payload, and an
// app's preference records. No state, no input or output.
//
//   if (auto refusal = SimEnvironment::refusal(environment)) throw *refusal;
//   std::string category = SimEnvironment::contentSize(1.24);    // "extra-extra-large"
//   auto options = SimEnvironment::statusBarArguments(bar);       // {"--time", "09:41", ...}

#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Protocol/ControlErrors.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class PropertyList;

namespace SimEnvironment {

// ControlError unsupported for the first setting a simulator cannot show, in a fixed order.
std::optional<ControlError> refusal(const ControlEnvironment& environment);
// The category of the content-size table row nearest to the scale (the smaller on a tie).
std::string contentSize(double scale);
// The defaults command that puts a key back: written as printed (trimmed), or deleted when it was
// absent. "-g" stands for the global domain.
std::vector<std::string> restoreArguments(const std::string& domain, const std::string& key,
                                          const std::optional<std::string>& printed);
// The options of a status-bar override for the fields that are set, values clamped.
std::vector<std::string> statusBarArguments(const ControlStatusBar& statusBar);
// Compact JSON with sorted keys: the alert from title and body, `data` at the top level except an
// "aps" entry, which could replace the alert.
std::string pushPayload(const ControlNotification& notification);
// One record per top-level key of a preferences dictionary, sorted by key.
std::vector<ControlPreference> preferences(const std::string& domain, const PropertyList& plist);
// "defaults write <domain> <key> -<type> <value>"; ControlError unsupported for a type name
// outside int/long/integer, float/double/real, bool/boolean and string.
std::vector<std::string> defaultsWriteArguments(const std::string& domain, const std::string& key,
                                                const std::string& type, const std::string& value);

} // namespace SimEnvironment

} // namespace obrisk
