/*
 * Converts project kinds and build phases to and from their raw names, and gives each phase a
 * title for display. The enum value itself is the index into constant tables.
 */
#include "DeviceManagement/BuildTypes.h"

#include "DeviceManagement/CaseNames.h"

#include <array>
#include <cstddef>

namespace obrisk {

namespace buildTypesDetail {

// These tables must keep the order in which the enum cases are declared, or a value gets its
// neighbour's name. BuildPhase::installing is 3, so it reads "installing" in one phase table and
// "Installing" in the other.
constexpr std::array<std::string_view, 3> projectKindNames{"xcodeWorkspace", "xcodeProject", "gradle"};
constexpr std::array<std::string_view, 5> phaseNames{"preparing", "building", "resolvingArtifact",
                                                     "installing", "launching"};

constexpr std::array<std::string_view, 5> phaseTitles{"Preparing", "Building", "Resolving artifact",
                                                      "Installing", "Launching"};

} // namespace buildTypesDetail

std::string_view rawValue(BuildProject::Kind kind) noexcept {
    return buildTypesDetail::projectKindNames[static_cast<std::size_t>(kind)];
}

std::optional<BuildProject::Kind> buildProjectKind(std::string_view raw) noexcept {
    return caseNamed<BuildProject::Kind>(buildTypesDetail::projectKindNames, raw);
}

std::string_view rawValue(BuildPhase phase) noexcept {
    return buildTypesDetail::phaseNames[static_cast<std::size_t>(phase)];
}

std::optional<BuildPhase> buildPhase(std::string_view raw) noexcept {
    return caseNamed<BuildPhase>(buildTypesDetail::phaseNames, raw);
}

std::string_view phaseTitle(BuildPhase phase) noexcept {
    return buildTypesDetail::phaseTitles[static_cast<std::size_t>(phase)];
}

} // namespace obrisk
