#pragma once

// One owned Lean AVD booted by the stand-in emulator for a test suite (or a test), reached through
// Debian's adb (with an adb server of the suite's own) and judged by the real perfprobe: the ground
// the tune sections' guest readings, guest trim and snapshot services stand on.
//
//   static void SetUpTestSuite() { emulator.start("tune-snapshots"); }
//   static void TearDownTestSuite() { emulator.stop(); }
//   EmulatorSnapshots snapshots = emulator.snapshots();
//
// The stand-in's own support (obrisk::testing) shadows ::testing in a batch with other suites: a
// test file including this keeps out of the unity build.

#include "DeviceManagement/FleetService.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"
#include "Devices/Android/Guest/EmulatorSnapshots.h"
#include "Devices/Common/Tools.h"
#include "Devices/Contract/DeviceTarget.h"

#include "SpawnedChild.h"
#include "StandInEmulator.h"
#include "StandInTool.h"
#include "SystemPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <csignal>
#include <unistd.h>

namespace obrisk {

struct LeanStandInEmulator {
    std::filesystem::path root;
    std::filesystem::path adb;
    std::vector<std::string> environment;
    std::unique_ptr<FleetService> fleet;
    std::unique_ptr<EmulatorConsoleClaim> claim;
    std::unique_ptr<testing::SpawnedChild> emulator;
    std::string serial;

    static std::filesystem::path binaries() { return OBRISK_BIN_DIR; }

    // Creates the AVD "Lean" in a private folder named after `name`, starts the adb server and
    // boots the emulator on a free port.
    void start(const std::string& name) {
        namespace fs = std::filesystem;
        root = fs::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "home");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        environment = {"HOME=" + (root / "home").string(), "ANDROID_AVD_HOME=" + (root / "avd").string(),
                       "ANDROID_ADB_SERVER_PORT=" + std::to_string(testing::systemPort()),
                       "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin"};
        const fs::path standIn = binaries().parent_path() / "testbed" / "Android" / "Sdk";
        const fs::path sdk = ownStandInSDK(standIn, root / "sdk", environment);
        adb = sdk / "platform-tools/adb";
        ToolPaths::Environment given{{"ANDROID_HOME", sdk.string()},
                                     {"JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"}};
        fleet = std::make_unique<FleetService>(FleetService::Setup{std::make_shared<SystemProcessRunner>(),
                                                                   ToolPaths(given, root / "home"),
                                                                   root / "avd",
                                                                   binaries() / "perfprobe",
                                                                   given,
                                                                   root / "home",
                                                                   {},
                                                                   root / "no-java"});
        runToEnd(fleet->createAVD("Lean", "ignored", "pixel_6", EmulatorProfile::slim));
        testing::runChild(adb.string(), {"start-server"});

        // The claimed port is no other test's while this emulator runs.
        claim = std::make_unique<EmulatorConsoleClaim>(5620);
        const int console = claim->port();
        ASSERT_NE(console, 0);
        emulator = std::make_unique<testing::SpawnedChild>(
            (standIn / "emulator/emulator").string(),
            std::vector<std::string>{"-avd", "Lean", "-port", std::to_string(console), "-no-window"},
            testing::SpawnedChild::Options{.environment = environment, .output = true});
        std::string line;
        for (char c; ::read(emulator->output(), &c, 1) == 1 && c != '\n';) {
            line += c;
        }
        ASSERT_NE(line.find("Boot completed"), std::string::npos) << line;
        serial = "emulator-" + std::to_string(console);
        std::string devices;
        for (int attempt = 0; attempt < 300 && devices.find(serial + "\tdevice") == std::string::npos;
             ++attempt) {
            ::usleep(100000);
            devices = testing::runChild(adb.string(), {"devices"}).out;
        }
        ASSERT_NE(devices.find(serial + "\tdevice"), std::string::npos) << devices;
    }

    void stop() {
        if (emulator) {
            emulator->signal(SIGTERM);
            emulator->wait();
            emulator.reset();
        }
        claim.reset();
        if (!adb.empty()) {
            testing::runChild(adb.string(), {"kill-server"});
        }
        fleet.reset();
        std::filesystem::remove_all(root);
    }

    // The emulator's inventory row while it runs, and the AVD's while it is stopped.
    DeviceTarget running() const {
        return DeviceTarget::make("avd:Lean", DeviceKind::emulator, serial, "Lean", "Running",
                                  DeviceAvailability::ready());
    }
    DeviceTarget stopped() const {
        return DeviceTarget::make("avd:Lean", DeviceKind::emulator, "Lean", "Lean", "Shut down",
                                  DeviceAvailability::stopped());
    }
    std::filesystem::path folder() const { return root / "avd/Lean.avd"; }

    GuestTools tools() const {
        return GuestTools(std::make_shared<SystemProcessRunner>(), adb, binaries() / "perfprobe");
    }
    // Guest trim with the agent's dex beside the app (its guest programs).
    std::shared_ptr<EmulatorGuestTrim> trim() const {
        FleetService* owner = fleet.get();
        return std::make_shared<EmulatorGuestTrim>(EmulatorGuestTrim::Setup{
            tools(), [owner](const std::string& avd) { return owner->ownedSlimAVDDirectory(avd); },
            binaries() / "resources/agent/obrisk-agent.dex", &Clock::live()});
    }
    std::shared_ptr<EmulatorSnapshots> snapshots() const {
        FleetService* owner = fleet.get();
        return std::make_shared<EmulatorSnapshots>(EmulatorSnapshots::Setup{
            tools(), root / "sdk",
            [owner](const std::string& avd) { return owner->ownedSlimAVDDirectory(avd); },
            [owner](const std::string& avd) { return owner->emulatorProfile(avd); },
            std::make_shared<SystemProcessRunner>(), "/bin/ps", &Clock::live()});
    }
};

} // namespace obrisk
