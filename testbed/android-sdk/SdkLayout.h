#pragma once

// Where the stand-in SDK's tools find things, as the real tools do: the SDK from their own
// location, the AVD home from ANDROID_AVD_HOME or ~/.android/avd, and the hardware profiles the
// AVD manager knows.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

struct HardwareProfile {
    std::string id;
    std::string name;
    int width = 1080;
    int height = 2400;
    int density = 420;
    int ramMiB = 2048;
};

const std::vector<HardwareProfile>& hardwareProfiles();

// The SDK root of a tool at <sdk>/<levels...>/<tool>, from the tool's own path (links kept, as
// the SDK tree holds links to the built programs).
std::filesystem::path sdkRoot(const std::filesystem::path& invoked, int levels);

std::filesystem::path avdHome();
std::filesystem::path userHome();

// key=value lines of an ini file; none when it cannot be read.
std::optional<std::map<std::string, std::string>> readIni(const std::filesystem::path& file);

} // namespace obrisk::testbed
