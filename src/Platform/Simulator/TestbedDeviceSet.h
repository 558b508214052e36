#pragma once

// The testbed simulator's device set: one folder per device, named by its UDID, holding its record
// (device.plist), its data folder, its daemon's socket and lock. Shared by the simulator seam, the
// device daemon and the simctl stand-in.
//
//   TestbedDeviceSet set(TestbedDeviceSet::defaultFolder(Paths::processEnvironment()));
//   TestbedDevice phone = set.create("Phone", TestbedDeviceSet::defaultDeviceType,
//   TestbedDeviceSet::defaultRuntime); bool live = set.daemonRunning(phone);
//
// Light header: standard library only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// Boot states, as the simulator runtime numbers them.
enum class TestbedState : int { creating = 0, shutdown = 1, booting = 2, booted = 3, shuttingDown = 4 };

struct TestbedDevice {
    std::string udid; // upper-case hyphenated
    std::string name;
    std::string deviceType; // identifier, e.g. com.apple.CoreSimulator.SimDeviceType.iPhone-14
    std::string runtime; // identifier, e.g. com.apple.CoreSimulator.SimRuntime.iOS-18-2
    TestbedState state = TestbedState::shutdown;
    std::filesystem::path folder;

    std::filesystem::path data() const { return folder / "data"; }
    std::filesystem::path socket() const { return folder / "sock"; }
    std::filesystem::path lockFile() const { return folder / "daemon.lock"; }
    std::filesystem::path logFile() const { return data() / "log" / "system.ndjson"; }
    // The shared-memory screen's name.
    std::string screenName() const { return "/obrisk-testbed-" + udid; }
    // "18.2" from ...SimRuntime.iOS-18-2.
    std::string runtimeVersion() const;
    // "iOS 18.2".
    std::string runtimeName() const;
    // "iPhone 14" from ...SimDeviceType.iPhone-14.
    std::string deviceTypeName() const;
};

class TestbedDeviceSet {
public:
    static constexpr const char* defaultDeviceType = "com.apple.CoreSimulator.SimDeviceType.iPhone-14";
    static constexpr const char* defaultRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";

    // The device types and runtimes the testbed offers: (identifier, name).
    static const std::vector<std::pair<std::string, std::string>>& deviceTypes();
    static const std::vector<std::pair<std::string, std::string>>& runtimes();

    explicit TestbedDeviceSet(std::filesystem::path folder);

    // OBRISK_TESTBED_DEVICES when set, else $XDG_DATA_HOME/Obrisk/Testbed/Devices.
    static std::filesystem::path
    defaultFolder(const std::function<std::optional<std::string>(std::string_view)>& variable);
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const noexcept { return folder_; }

    // Every device with a readable record, ordered by name and then UDID. States are the live ones:
    // a record that says booted without a running daemon reads as shut down.
    std::vector<TestbedDevice> devices() const;
    std::optional<TestbedDevice> device(std::string_view udid) const;
    // Makes the folder, the data folder and the record of a new, shut-down device.
    TestbedDevice create(const std::string& name, const std::string& deviceType,
                         const std::string& runtime) const;
    // Writes the record atomically.
    void save(const TestbedDevice& device) const;
    // Removes the device's folder and everything in it.
    void remove(const TestbedDevice& device) const;

    // Whether a daemon holds the device's lock right now.
    static bool daemonRunning(const TestbedDevice& device);

private:
    std::optional<TestbedDevice> read(const std::filesystem::path& folder) const;

    std::filesystem::path folder_;
};

} // namespace obrisk
