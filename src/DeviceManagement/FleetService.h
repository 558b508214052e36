#pragma once

// Creates and manages the app's virtual devices: simulators through "xcrun simctl", Android
// virtual devices through the SDK's avdmanager (with a Java home it finds by itself), emulator
// shutdown through adb, AVD wipes, and the owned Lean and Headless emulators: their host plans
// (from "perfprobe android-host-plan"), previews, creation and launch configuration.
//
//   FleetService fleet;                                   // this process's tools, AVD home and helper
//   std::string udid = co_await fleet.createSimulator("Test Phone", type, runtime);
//   co_await fleet.createAVD("Pixel_Lean", "", "pixel_6", EmulatorProfile::slim);
//   auto launch = co_await fleet.emulatorLaunchConfiguration("Pixel_Lean");
//
// Each caller makes its own instance; operations of one instance may interleave while a child
// runs. Every child has a time-out and a 4 MiB output cap; every name, identifier and image is
// checked before it reaches an argument list. Failures are DeviceManagementError, or the file
// system's and the runner's errors passed on.

#include "DeviceManagement/AVDProfileStore.h"
#include "DeviceManagement/EmulatorHostPlan.h"
#include "DeviceManagement/FleetParsing.h"
#include "DeviceManagement/ProcessRunner.h"
#include "DeviceManagement/ToolPaths.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

namespace FleetPaths {

// ANDROID_AVD_HOME when absolute, else <home>/.android/avd; links resolved.
std::filesystem::path avdHome(const ToolPaths::Environment& environment, const std::filesystem::path& home);
// The folder two levels above adb, when something is there.
std::optional<std::filesystem::path> androidSDK(const ToolPaths& tools);
// <sdk>/cmdline-tools/<latest, then names descending>/bin/avdmanager, the first executable one.
std::optional<std::filesystem::path> avdManager(const std::optional<std::filesystem::path>& sdk);
// The Android Studio runtimes Linux installs put in place.
std::vector<std::filesystem::path> studioRuntimes(const std::filesystem::path& home);
// The first with an executable bin/java: JAVA_HOME (when set), the Studio runtimes, mise's java
// installs (names descending), the system's default Java, then the `java` on PATH.
std::optional<std::filesystem::path> javaHome(const ToolPaths::Environment& environment,
                                              const std::filesystem::path& home,
                                              const std::vector<std::filesystem::path>& studio,
                                              const std::filesystem::path& systemDefault);

} // namespace FleetPaths

struct EmulatorHostPreview {
    std::string name;
    EmulatorProfile profile = EmulatorProfile::slim;
    std::string image;
    std::string hardware;
    EmulatorHostPlan plan;
    EmulatorHostOptions options;
    std::optional<std::string> requestedImage;

    bool operator==(const EmulatorHostPreview&) const = default;
};

struct EmulatorTuning {
    EmulatorProfile profile = EmulatorProfile::standard;
    std::optional<EmulatorHostOptions> options;
    bool operator==(const EmulatorTuning&) const = default;
};

struct EmulatorLaunchConfiguration {
    EmulatorProfile profile = EmulatorProfile::standard;
    std::optional<EmulatorHostPlan> plan;
    bool operator==(const EmulatorLaunchConfiguration&) const = default;
};

class FleetService {
public:
    struct Setup {
        std::shared_ptr<ProcessRunner> runner;
        ToolPaths tools;
        std::filesystem::path avdHome;
        std::optional<std::filesystem::path> performanceHelper;
        // Read for the Java home and handed to avdmanager.
        ToolPaths::Environment environment;
        std::filesystem::path home;
        std::vector<std::filesystem::path> studioRuntimes;
        std::filesystem::path systemJava = "/usr/lib/jvm/default-java";
    };

    // The system runner, this process's environment, home folder and tool paths, and perfprobe
    // beside the running executable.
    static Setup processSetup();
    FleetService();
    explicit FleetService(Setup setup);

    const std::filesystem::path& avdHome() const noexcept { return setup_.avdHome; }
    const ToolPaths& tools() const noexcept { return setup_.tools; }

    boost::asio::awaitable<std::vector<SimulatorRuntimeChoice>> simulatorChoices(std::stop_token stop = {});
    // The new simulator's UDID, once the runtime is found to offer the model.
    boost::asio::awaitable<std::string> createSimulator(std::string name, std::string deviceType,
                                                        std::string runtime, std::stop_token stop = {});
    boost::asio::awaitable<void> bootSimulator(std::string udid, std::stop_token stop = {});
    boost::asio::awaitable<void> shutdownSimulator(std::string udid, std::stop_token stop = {});
    boost::asio::awaitable<void> eraseSimulator(std::string udid, std::stop_token stop = {});
    // Removes the simulator and its data for good.
    boost::asio::awaitable<void> deleteSimulator(std::string udid, std::stop_token stop = {});

    std::vector<AndroidImageChoice> androidImages() const;
    boost::asio::awaitable<std::vector<std::string>> androidProfiles(std::stop_token stop = {});
    boost::asio::awaitable<void> shutdownEmulator(std::string serial, std::stop_token stop = {});
    // Removes the AVD (its folder and its pointer file) through the AVD manager.
    boost::asio::awaitable<void> deleteAVD(std::string name, std::stop_token stop = {});
    // Removes the AVD's user data, caches and snapshots inside the guest-trim wipe marker.
    void eraseAVD(const std::string& name) const;
    // avdmanager's standard output, run with JAVA_HOME and ANDROID_AVD_HOME set.
    boost::asio::awaitable<std::string> avdManager(std::vector<std::string> arguments, double timeout,
                                                   std::stop_token stop = {});

    boost::asio::awaitable<EmulatorHostPlan> emulatorHostPlan(EmulatorProfile profile,
                                                              std::optional<EmulatorHostOptions> options,
                                                              std::optional<std::string> image,
                                                              std::stop_token stop = {});

    // Makes the AVD and its receipt. Lean and Headless take their own image (the `image` argument is
    // for standard only) and are tuned with the plan of that image.
    boost::asio::awaitable<void> createAVD(std::string name, std::string image, std::string hardware,
                                           EmulatorProfile profile, std::stop_token stop = {});
    boost::asio::awaitable<EmulatorHostPreview> previewTunedAVD(std::string name, EmulatorProfile profile,
                                                                EmulatorHostOptions options,
                                                                std::optional<std::string> image,
                                                                std::stop_token stop = {});
    // Creates the preview's AVD when a fresh preview is still the same.
    boost::asio::awaitable<void> createTunedAVD(EmulatorHostPreview preview, std::stop_token stop = {});

    EmulatorProfile emulatorProfile(const std::string& name) const;
    EmulatorTuning emulatorTuning(const std::string& name) const;
    boost::asio::awaitable<EmulatorLaunchConfiguration>
    emulatorLaunchConfiguration(std::string name, std::stop_token stop = {});
    std::filesystem::path ownedSlimAVDDirectory(const std::string& name) const;
    // The AVD to boot for the profile: the AVD itself when it has it, else "<name>_obrisk_<profile>",
    // made on first use.
    boost::asio::awaitable<std::string> managedAVD(std::string name, EmulatorProfile profile,
                                                   std::stop_token stop = {});
    // managedAVD with the Lean profile.
    boost::asio::awaitable<std::string> slimAVD(std::string name, std::stop_token stop = {});

private:
    boost::asio::awaitable<ProcessOutput> runChild(std::string executable, std::vector<std::string> arguments,
                                                   double timeout, std::stop_token stop);
    boost::asio::awaitable<void> simctl(std::string verb, std::string udid, double timeout,
                                        std::stop_token stop);
    std::filesystem::path sdkOrRefuse() const;
    void prepareAVDHome() const;
    std::filesystem::path unusedAVDFolder(const std::string& name) const;
    boost::asio::awaitable<std::string> managedHardwareProfile(std::stop_token stop);
    boost::asio::awaitable<EmulatorHostPreview> freshPreview(std::string name, EmulatorProfile profile,
                                                             EmulatorHostOptions options,
                                                             std::optional<std::string> image,
                                                             std::stop_token stop);

    Setup setup_;
};

} // namespace obrisk
