#pragma once

// Booting and shutting down testbed devices, and a harness that gives a test a booted device of its
// own in a private device set.
//
//   // In a test: a private set, one booted device, shut down and removed when the harness goes.
//   TestbedHarness harness;                                   // finds the daemon beside the tests' bin
//   TestbedDevice device = harness.bootNew("Test Phone");
//   auto client = TestbedClient::connect(device.socket());
//   harness.environment();   // {"OBRISK_TESTBED_DEVICES": ..., "OBRISK_XCRUN": ..., ...} for child tools

#include "Platform/Simulator/TestbedDeviceSet.h"
#include "Runtime/Paths.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

struct TestbedBoot {
    // The daemon and the other testbed programs, in the folder of the running executable (or
    // OBRISK_TESTBED_BIN when it is set).
    static std::filesystem::path programFolder();

    // Starts the device's daemon in a session of its own and waits until it serves, up to `within`.
    // Returns its process id. A device that already runs is left as it is (returns 0). Throws
    // std::runtime_error with the daemon's own words when it does not come up.
    static int boot(const TestbedDeviceSet& set, const TestbedDevice& device,
                    std::chrono::milliseconds within = std::chrono::seconds(30));
    // Asks the daemon to shut down and waits until it has, up to `within`; false when it did not.
    static bool shutdown(const TestbedDevice& device,
                         std::chrono::milliseconds within = std::chrono::seconds(10));

    // Where the device's launchd keeps its override store (disabled.plist), outside the device's
    // data as on a real runtime: "<root>/com.apple.CoreSimulator.SimDevice.<UDID>", the root being
    // OBRISK_SIMULATOR_STORE_ROOT or /var/tmp. A booted device makes it.
    static std::filesystem::path launchdStoreFolder(const std::string& udid);
};

class TestbedHarness {
public:
    // A private device set under the temporary folder; every device running in it is shut down when
    // the harness goes.
    TestbedHarness();
    ~TestbedHarness();
    TestbedHarness(const TestbedHarness&) = delete;
    TestbedHarness& operator=(const TestbedHarness&) = delete;

    const TestbedDeviceSet& set() const noexcept { return *set_; }
    TestbedDevice create(const std::string& name = "Testbed Phone",
                         const std::string& runtime = TestbedDeviceSet::defaultRuntime);
    TestbedDevice boot(const TestbedDevice& device);
    TestbedDevice bootNew(const std::string& name = "Testbed Phone");

    // The variables that point child tools at this set and at the testbed's simctl and developer folder.
    std::map<std::string, std::string> environment() const;
    // The developer folder whose usr/bin/simctl is the stand-in.
    static std::filesystem::path developerFolder();

private:
    PrivateFolder folder_;
    std::unique_ptr<TestbedDeviceSet> set_;
    std::vector<std::pair<TestbedDevice, int>> booted_;
};

} // namespace obrisk::testbed
