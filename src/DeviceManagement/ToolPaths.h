#pragma once

// Where the external tools are. Each location can be set by a setting or an environment
// variable so that test stand-ins and other installations plug in:
//
//   | tool  | setting      | environment     | otherwise                                      |
//   | xcrun | "xcrunPath"  | OBRISK_XCRUN    | /usr/bin/xcrun                                 |
//   | developer folder (its usr/bin/simctl) | "developerDir" | OBRISK_DEVELOPER_DIR | the Xcode default |
//   | devicectl | "devicectlPath" | OBRISK_DEVICECTL | CoreDevice's own, inside its framework |
//   | adb   | "adbPath"    | OBRISK_ADB      | <sdk>/platform-tools/adb                       |
//   | aapt2 | "aapt2Path"  | OBRISK_AAPT2    | newest runnable <sdk>/build-tools/<v>/aapt2    |
//
// The SDK folder is ANDROID_HOME, then ANDROID_SDK_ROOT (each only when absolute), then
// ~/Android/Sdk when it exists, then /usr/lib/android-sdk (Debian's adb and aapt2).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class Settings;

class ToolPaths {
public:
    using Environment = std::map<std::string, std::string, std::less<>>;

    ToolPaths(const Environment& environment, const std::filesystem::path& home,
              const Settings* settings = nullptr);

    // From the process environment, the user's home folder and (when given) the app's settings.
    static ToolPaths forProcess(const Settings* settings = nullptr);
    static Environment processEnvironment();

    std::filesystem::path xcrun;
    // The developer folder the simulator code works against; on Linux the testbed's, whose
    // usr/bin/simctl is the simctl stand-in.
    std::filesystem::path developerDir;
    std::filesystem::path adb;
    // The device tool of real iPhones (on Linux the testbed's stand-in).
    std::filesystem::path devicectl;
    // The device tool where its framework installs it when nothing names another.
    static constexpr std::string_view standardDevicectl =
        "/Library/Developer/PrivateFrameworks/CoreDevice.framework/Versions/A/Resources/bin/devicectl";
    const std::filesystem::path& sdk() const noexcept { return sdk_; }
    const std::filesystem::path& buildTools() const noexcept { return buildTools_; }

    // The newest runnable aapt2, or the overriding one; std::nullopt when there is none.
    std::optional<std::filesystem::path> aapt2() const;

private:
    std::filesystem::path sdk_;
    std::filesystem::path buildTools_;
    std::optional<std::filesystem::path> aapt2Override_;
};

// Orders version names newest first, comparing digit runs by value (35.0.0 before 34.0.1,
// 10.0.0 before 9.0.0).
bool newerVersionName(std::string_view left, std::string_view right);

// The installation of the first `tool` on the environment's PATH (absolute folders only) that
// `usable` takes, its links followed to a bin/ folder: Debian's /usr/bin/java leads through the
// alternatives to the JDK's bin/java, whose parent is the JDK.
std::optional<std::filesystem::path>
installationOnPath(const ToolPaths::Environment& environment, std::string_view tool,
                   const std::function<bool(const std::filesystem::path&)>& usable);

} // namespace obrisk
