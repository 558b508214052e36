#pragma once

// Guesses a scanned project's app identifier from its files, so that an app never built here can
// still be launched: Expo's app.json first, then the bundle identifier of an Xcode project file
// (apple) or the applicationId of a Gradle script (android). A place with several different
// identifiers tells nothing. Reads files only (within the project-file cap); never fails.
//
//   std::optional<std::string> id = BuildAppIdentifier::guess(project, BuildPlatform::android);

#include "DeviceManagement/ScannedProject.h"

#include <optional>
#include <string>

namespace obrisk {

namespace BuildAppIdentifier {

std::optional<std::string> guess(const ScannedProject& project, BuildPlatform platform);

} // namespace BuildAppIdentifier

} // namespace obrisk
