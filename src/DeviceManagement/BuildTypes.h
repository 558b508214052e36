#pragma once

// The values project builds share: a buildable project as detection reports it, the phases and
// events of a run, the app a run built, and how a run left the device.
//
//   BuildProject project{"/src/Shop/android", BuildProject::Kind::gradle, {":app"}, std::nullopt};
//   BuildEvent event = BuildPhase::building;   // or BuildLogLine{"> Task :app:compileDebugKotlin"}

#include "DeviceManagement/ManagedPlatform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

struct BuildProject {
    enum class Kind { xcodeWorkspace, xcodeProject, gradle };

    // The workspace or project bundle; for Gradle the folder of its wrapper; for a project that
    // cannot be built, the folder where its native project should be.
    std::filesystem::path url;
    Kind kind = Kind::gradle;
    // Scheme names, or application module paths (":app"; the root project is ":").
    std::vector<std::string> selections;
    // Set when the project cannot be built: why, addressed to the person.
    std::optional<std::string> unavailableReason;

    bool operator==(const BuildProject&) const = default;
};

std::string_view rawValue(BuildProject::Kind kind) noexcept;
std::optional<BuildProject::Kind> buildProjectKind(std::string_view raw) noexcept;

enum class BuildPhase { preparing, building, resolvingArtifact, installing, launching };

std::string_view rawValue(BuildPhase phase) noexcept;
std::optional<BuildPhase> buildPhase(std::string_view raw) noexcept;
// How a running build's phase reads to the person: "Preparing", ..., "Resolving artifact".
std::string_view phaseTitle(BuildPhase phase) noexcept;

struct BuildArtifact {
    std::filesystem::path file; // the .app bundle or the .apk
    std::string identifier; // bundle identifier or package name
    ManagedPlatform platform = ManagedPlatform::android("");

    bool operator==(const BuildArtifact&) const = default;
};

struct BuildLogLine {
    std::string text;
    bool operator==(const BuildLogLine&) const = default;
};

// A phase entered, one line of the build tool's output, or the artifact of a finished run.
using BuildEvent = std::variant<BuildPhase, BuildLogLine, BuildArtifact>;

struct BuildCompletion {
    // The run ended while installing or launching, in a way that leaves the device's state unknown.
    bool interruptedDeviceWork = false;
    bool operator==(const BuildCompletion&) const = default;
};

} // namespace obrisk
