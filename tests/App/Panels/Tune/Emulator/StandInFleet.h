#pragma once

// The real fleet service as the emulator sections' tests use it: on the stand-in Android SDK (or a
// copy of it), with the installed Java, the real perfprobe and an AVD home under the test's folder.
//
//   std::shared_ptr<FleetService> fleet = tunetest::standInFleet(root);   // AVDs in root/avd

#include "DeviceManagement/FleetService.h"
#include "DeviceManagement/ProcessRunner.h"

#include <filesystem>
#include <memory>

namespace obrisk::tunetest {

inline const std::filesystem::path binaries = OBRISK_BIN_DIR;
inline const std::filesystem::path standInSDK = binaries.parent_path() / "testbed" / "Android" / "Sdk";

inline ToolPaths::Environment standInEnvironment(const std::filesystem::path& sdk = standInSDK) {
    return {{"ANDROID_HOME", sdk.string()}, {"JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"}};
}

inline std::shared_ptr<FleetService> standInFleet(const std::filesystem::path& root,
                                                  const std::filesystem::path& sdk = standInSDK) {
    ToolPaths::Environment environment = standInEnvironment(sdk);
    return std::make_shared<FleetService>(FleetService::Setup{std::make_shared<SystemProcessRunner>(),
                                                              ToolPaths(environment, root / "home"),
                                                              root / "avd",
                                                              binaries / "perfprobe",
                                                              environment,
                                                              root / "home",
                                                              {},
                                                              root / "no-java"});
}

} // namespace obrisk::tunetest
