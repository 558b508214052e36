#pragma once

// The apps of a testbed device as folders: the system apps' bundles under data/System/Applications,
// installed bundles under data/Containers/Bundle/Application/<UUID>/<Name>.app, and each app's data
// container under data/Containers/Data/Application/<UUID>, named by a metadata file inside it.
//
//   TestbedApps apps(device);
//   TestbedApp installed = apps.install("/path/Sample.app");   // throws TestbedAppError
//   std::filesystem::path data = apps.dataContainer("com.example.sample");

#include "Platform/Simulator/TestbedDeviceSet.h"
#include "phone/PhoneTypes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk::testbed {

class TestbedAppError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TestbedApp {
    std::string bundleID;
    std::string displayName;
    std::string bundleName;
    std::string version;
    std::string build;
    std::string executable;
    bool isSystem = false;
    std::filesystem::path bundlePath;
    std::vector<PhoneShortcut> shortcuts;
    std::vector<std::string> urlSchemes;
    std::string scene;

    std::filesystem::path executablePath() const { return bundlePath / executable; }
    PhoneAppInfo info() const;
};

class TestbedApps {
public:
    static constexpr const char* sceneFile = "TestbedScene.json";
    static constexpr const char* containerMetadata = ".com.apple.mobile_container_manager.metadata.plist";

    explicit TestbedApps(TestbedDevice device);

    // The PNG of an app's icon; empty: none.
    using IconPainter = std::function<std::string(const PhoneAppInfo&)>;
    static constexpr const char* iconStem = "AppIcon60x60";
    // Writes the bundles of the system apps the phone has built in, each with its icon when a
    // painter is given (once; later calls keep them, and add an icon a bundle lacks).
    void ensureSystemApps(const std::vector<PhoneAppInfo>& apps, const IconPainter& icon = {}) const;
    std::vector<TestbedApp> all() const;
    std::optional<TestbedApp> find(const std::string& bundleID) const;
    // Copies the bundle in, replacing an installed app with the same identifier.
    TestbedApp install(const std::filesystem::path& bundle) const;
    // Removes an installed app and its data container; false when no such app is installed.
    bool uninstall(const std::string& bundleID) const;
    // The app's data container, made on first use (Documents, Library/Preferences, tmp).
    std::filesystem::path dataContainer(const std::string& bundleID) const;

    // Reads a bundle's Info.plist; throws TestbedAppError when it is not a readable app bundle.
    static TestbedApp read(const std::filesystem::path& bundle, bool isSystem);

private:
    std::filesystem::path systemFolder() const;
    std::filesystem::path bundlesFolder() const;
    std::filesystem::path dataFolder() const;

    TestbedDevice device_;
};

} // namespace obrisk::testbed
