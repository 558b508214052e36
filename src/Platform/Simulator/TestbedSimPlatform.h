#pragma once

// The simulator runtime seam served by the testbed simulator: devices are the device set's
// records, their methods and input go to each device's daemon over its socket, the screen is the
// daemon's shared-memory surface.
//
//   TestbedSimPlatform platform({.deviceSet = TestbedDeviceSet::defaultFolder(), .developerDir = dir});
//   SimRuntime runtime(platform);                 // the rest of the simulator code, unchanged
//
// Besides the runtime's own methods, a testbed device offers the accessibility snapshot (the
// element tree of the front app, or of the app with that process id) and turning accessibility on.

#include "Platform/Simulator/SimPlatform.h"
#include "Platform/Simulator/TestbedDeviceSet.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class TestbedClient;

class TestbedSimPlatform final : public SimPlatform {
public:
    struct Config {
        std::filesystem::path deviceSet;
        // What the platform answers for DEVELOPER_DIR: the folder holding usr/bin/simctl.
        std::optional<std::string> developerDir;

        // This process's devices and developer folder, as its environment names them: the device
        // set's default folder, and DEVELOPER_DIR, else OBRISK_DEVELOPER_DIR.
        static Config
        fromEnvironment(const std::function<std::optional<std::string>(std::string_view)>& variable);
    };

    explicit TestbedSimPlatform(Config config);
    ~TestbedSimPlatform() override;

    // A connection to the device's daemon, shared by everything of this process that drives it;
    // nothing when the daemon is not running.
    std::shared_ptr<TestbedClient> client(const std::string& udid);
    const TestbedDeviceSet& deviceSet() const;

    std::optional<std::string> environment(std::string_view name) const override;
    std::optional<std::string> readLink(const std::string& path) const override;
    bool isFile(const std::string& path) const override;
    bool loadLibrary(const std::string& path) override;
    std::optional<SimServiceStart> serviceContext(const std::string& developerDir) override;
    bool hasDirectInputRoute() const override;
    std::shared_ptr<SimMessageConnection> connectionForPort(std::uint32_t port) override;
    bool hasLegacyInputRoute() const override;
    int sendPortMessage(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) override;
    std::string portErrorText(int code) const override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace obrisk
