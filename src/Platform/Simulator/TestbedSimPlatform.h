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
    std::shared_ptr<SimIndigoFunctions> indigoFunctions() override;
    std::uint64_t hostTime() const override;
    int sendPortMessage(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) override;
    std::string portErrorText(int code) const override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The legacy route's message blocks as the testbed lays them out: a 16-byte head (kind, size,
// time) and event slots of 160 bytes, so that the target word of slot n sits at 108 + 160n and its
// edge bytes at 58 + 160n.
struct TestbedLegacyLayout {
    static constexpr std::uint32_t touchKind = 1;
    static constexpr std::uint32_t buttonKind = 2;
    static constexpr std::uint32_t usageKind = 3;
    static constexpr std::size_t head = 16;
    static constexpr std::size_t slot = 160;
    static constexpr std::size_t touchSize = head + 2 * slot; // 336
    static constexpr std::size_t buttonSize = 112;
    // Within a slot.
    static constexpr std::size_t mask = 0, identity = 4, x = 8, y = 16, range = 28, touching = 29;
    static constexpr std::size_t code = 0, direction = 4, page = 0, usage = 4, state = 8;
    static constexpr std::size_t edge = 42, edgeBit = 43, target = 92;
};

} // namespace obrisk
