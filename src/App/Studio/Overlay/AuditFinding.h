#pragma once

// One thing the Studio's accessibility audit flags on the shown screen: which rule, which element
// (its ref and frame as fractions of the screen) and one sentence for the person.
//
//   finding.id();          // "Missing label|e12": unique within one audit while refs are
//   ruleTitle(finding.rule);
//
// Light header.

#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk::studio {

struct AuditFinding {
    enum class Rule : std::uint8_t { missingLabel, smallTarget, lowContrast };
    static constexpr std::array<Rule, 3> allRules{Rule::missingLabel, Rule::smallTarget, Rule::lowContrast};

    Rule rule = Rule::missingLabel;
    std::string ref;
    UnitRect frame;
    std::string detail;

    bool operator==(const AuditFinding&) const = default;
    std::string id() const;
};

// "Missing label", "Small touch target", "Low contrast": the finding's title and its coded form.
std::string_view ruleTitle(AuditFinding::Rule rule);
std::optional<AuditFinding::Rule> ruleFromTitle(std::string_view title);

} // namespace obrisk::studio
