#pragma once

// The expect token of a simulator service preview: "sha256:" and the digest of everything the
// preview showed and was asked for (the device, the profile, the plan's changes and originals, the
// live changes, the boot, the journal's digest, the capability ids, the reconcile flag and the device
// set). Preview answers it; apply recomputes it from a fresh preview and refuses any other text, so
// a change of the simulator in between, or a token of another device, profile, list, mode or set,
// never writes.

#include "App/Services/SimulatorServices.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace obrisk {

// The record the token digests, as compact JSON with sorted keys.
JSONValue performanceTokenRecord(std::string_view target, ControlPerformanceProfile profile,
                                 const ServicePreview& preview, const std::set<std::string>& required,
                                 bool reconcile, const std::optional<ControlSimulatorSet>& set);

// "sha256:" and 64 lower-case hexadecimal digits.
std::string performanceToken(std::string_view target, ControlPerformanceProfile profile,
                             const ServicePreview& preview, const std::set<std::string>& required,
                             bool reconcile, const std::optional<ControlSimulatorSet>& set);

// Plan changes as {"<label>": {"before", "after"}}.
JSONValue serviceChangesJSON(const ServiceChanges& changes);
// A set of texts as a sorted array.
JSONValue sortedTexts(const std::set<std::string>& texts);

} // namespace obrisk
