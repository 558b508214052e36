/*
 * Gives each audit rule a title that also serves as its coded form: finding ids are built from it
 * and it is looked up to get the rule back, so rewording a title changes both.
 */
#include "App/Studio/Overlay/AuditFinding.h"

namespace obrisk::studio {

std::string AuditFinding::id() const {
    return std::string(ruleTitle(rule)) + "|" + ref;
}

std::string_view ruleTitle(AuditFinding::Rule rule) {
    switch (rule) {
    case AuditFinding::Rule::missingLabel:
        return "Missing label";
    case AuditFinding::Rule::smallTarget:
        return "Small touch target";
    case AuditFinding::Rule::lowContrast:
        return "Low contrast";
    }
    return {};
}

// Compares against ruleTitle itself, so both directions share one set of strings; the match is
// exact, and an unknown title gives none.
std::optional<AuditFinding::Rule> ruleFromTitle(std::string_view title) {
    for (AuditFinding::Rule rule : AuditFinding::allRules) {
        if (ruleTitle(rule) == title) {
            return rule;
        }
    }
    return std::nullopt;
}

} // namespace obrisk::studio
