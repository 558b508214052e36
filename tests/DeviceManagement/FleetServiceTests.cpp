#include "DeviceManagement/FleetService.h"

#include "DeviceManagement/AVDGuestWipe.h"
#include "ErrorSupport.h"
#include "Runtime/Paths.h"
#include "SpawnedChild.h"
#include "StandInEmulator.h"
#include "StandInTool.h"
#include "SystemPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

const fs::path binaries = OBRISK_BIN_DIR;
const fs::path standInSDK = binaries.parent_path() / "testbed" / "Android" / "Sdk";
const fs::path installedJava = "/usr/lib/jvm/java-17-openjdk-amd64";

std::string fleetFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// A service on the stand-in SDK, the testbed's simctl on a device set of its own, the installed
// Java and the real perfprobe, with an AVD home under a fresh folder.
class FleetServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "devices");
        fs::create_directories(root / "home");
        writeScript(root / "xcrun",
                    "OBRISK_TESTBED_DEVICES='" + (root / "devices").string() + "' exec '" +
                        (binaries.parent_path() / "testbed/Developer/usr/bin/xcrun").string() + "' \"$@\"");
        setup.emplace(fleetSetup(standInSDK));
    }

    FleetService::Setup fleetSetup(const fs::path& sdk) {
        ToolPaths::Environment environment{{"ANDROID_HOME", sdk.string()},
                                           {"OBRISK_XCRUN", (root / "xcrun").string()},
                                           {"JAVA_HOME", installedJava.string()}};
        return {std::make_shared<SystemProcessRunner>(),
                ToolPaths(environment, root / "home"),
                root / "avd",
                binaries / "perfprobe",
                environment,
                root / "home",
                {},
                root / "no-default-java"};
    }

    fs::path avd(std::string_view name) const { return root / "avd" / (std::string(name) + ".avd"); }

    PrivateFolder scratch{"fleet"};
    fs::path root = scratch.path();
    std::optional<FleetService::Setup> setup;
};

TEST_F(FleetServiceTest, SimulatorsAreMadeOnlyOfOfferedModels) {
    FleetService fleet(*setup);
    auto choices = runToEnd(fleet.simulatorChoices());
    ASSERT_FALSE(choices.empty());
    for (const auto& choice : choices) {
        for (const auto& type : choice.deviceTypes) {
            EXPECT_EQ(type.id.find("Apple-TV"), std::string::npos) << type.id;
        }
    }
    const SimulatorRuntimeChoice& runtime = choices.front();
    std::string udid =
        runToEnd(fleet.createSimulator("  Test Phone ", runtime.deviceTypes.front().id, runtime.id));
    EXPECT_EQ(udid.size(), 36u);
    runToEnd(fleet.eraseSimulator(udid));

    std::string tv = "com.apple.CoreSimulator.SimDeviceType.Apple-TV-4K-3rd-generation-4K";
    EXPECT_EQ(failureOf([&] { runToEnd(fleet.createSimulator("TV", tv, runtime.id)); }).errorDescription(),
              "Choose a model supported by an installed Apple Simulator runtime.");
    EXPECT_EQ(failureOf([&] { runToEnd(fleet.bootSimulator("-x")); }).errorDescription(),
              "Invalid identifier");
}

TEST_F(FleetServiceTest, StandardAndLeanEmulatorsGetTheirReceipts) {
    FleetService fleet(*setup);
    EXPECT_EQ(fleet.androidImages(),
              (std::vector<AndroidImageChoice>{
                  {"system-images;android-36;default;arm64-v8a", "Android 36 default arm64-v8a"},
                  {"system-images;android-36;aosp_atd;arm64-v8a", "Android 36 aosp_atd arm64-v8a"},
                  {"system-images;android-35;google_apis;arm64-v8a", "Android 35 google_apis arm64-v8a"}}));
    auto profiles = runToEnd(fleet.androidProfiles());
    EXPECT_NE(std::find(profiles.begin(), profiles.end(), "pixel_6"), profiles.end());

    runToEnd(fleet.createAVD("Plain", "system-images;android-35;google_apis;arm64-v8a", "pixel_8",
                             EmulatorProfile::standard));
    std::string plainConfig = fleetFileText(avd("Plain") / "config.ini");
    EXPECT_NE(plainConfig.find("hw.device.name=pixel_8"), std::string::npos);
    EXPECT_EQ(fleet.emulatorProfile("Plain"), EmulatorProfile::standard);
    EXPECT_EQ(runToEnd(fleet.emulatorLaunchConfiguration("Plain")), EmulatorLaunchConfiguration{});

    // Lean takes its own image, whatever is asked, and is tuned with that image's plan.
    runToEnd(fleet.createAVD(" Lean ", "ignored", "pixel_6", EmulatorProfile::slim));
    auto receipt = AVDProfileStore::receipt("Lean", root / "avd");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->profile, EmulatorProfile::slim);
    EXPECT_EQ(receipt->image, "system-images;android-36;default;arm64-v8a");
    EXPECT_EQ(receipt->version, 1);
    auto launch = runToEnd(fleet.emulatorLaunchConfiguration("Lean"));
    ASSERT_TRUE(launch.plan);
    EXPECT_EQ(launch.profile, EmulatorProfile::slim);
    EXPECT_TRUE(launch.plan->matches(fleetFileText(avd("Lean") / "config.ini")));
    EXPECT_EQ(fleet.ownedSlimAVDDirectory(" Lean"), avd("Lean"));
    EXPECT_EQ(failureOf([&] { fleet.ownedSlimAVDDirectory("Plain"); }).errorDescription(),
              "Guest trim requires a Obrisk-owned Lean or Headless emulator.");

    EXPECT_EQ(failureOf([&] {
                  runToEnd(fleet.createAVD("Lean", "", "pixel_6", EmulatorProfile::slim));
              }).errorDescription(),
              "An emulator called Lean already exists.");
    EXPECT_EQ(failureOf([&] {
                  runToEnd(
                      fleet.createAVD("Other", "platforms;android-36", "pixel_6", EmulatorProfile::standard));
              }).errorDescription(),
              "That isn't a system image.");
}

TEST_F(FleetServiceTest, TunedEmulatorsAreMadeFromAnUnchangedPreview) {
    FleetService fleet(*setup);
    EmulatorHostOptions options;
    options.ramMiB = 3072;
    auto preview =
        runToEnd(fleet.previewTunedAVD(" Tuned ", EmulatorProfile::headless, options, std::nullopt));
    EXPECT_EQ(preview.name, "Tuned");
    EXPECT_EQ(preview.image, "system-images;android-36;aosp_atd;arm64-v8a");
    EXPECT_EQ(preview.hardware, "pixel_6");
    EXPECT_FALSE(fs::exists(root / "avd")); // a preview makes nothing

    auto edited = preview;
    edited.options.ramMiB = 4096;
    EXPECT_EQ(failureOf([&] { runToEnd(fleet.createTunedAVD(edited)); }).errorDescription(),
              "The emulator setup changed. Review a new preview before creating it.");
    runToEnd(fleet.createTunedAVD(preview));
    EXPECT_EQ(fleet.emulatorTuning("Tuned"), (EmulatorTuning{EmulatorProfile::headless, options}));
    EXPECT_EQ(runToEnd(fleet.emulatorLaunchConfiguration("Tuned")).plan, preview.plan);

    // A hand-edited tuned file no longer launches.
    std::ofstream(avd("Tuned") / "config.ini", std::ios::app) << "hw.ramSize=1024\n";
    EXPECT_EQ(failureOf([&] { runToEnd(fleet.emulatorLaunchConfiguration("Tuned")); }).errorDescription(),
              "The emulator configuration no longer matches its saved host tuning.");
    EXPECT_EQ(failureOf([&] {
                  runToEnd(fleet.previewTunedAVD("X", EmulatorProfile::standard, options, std::nullopt));
              }).errorDescription(),
              "Choose Lean or Headless to tune an emulator.");
}

TEST_F(FleetServiceTest, ManagedEmulatorsAreMadeOnceBesideTheirSource) {
    FleetService fleet(*setup);
    runToEnd(fleet.createAVD("pixel", "system-images;android-35;google_apis;arm64-v8a", "pixel_6",
                             EmulatorProfile::standard));
    EXPECT_EQ(runToEnd(fleet.managedAVD("pixel", EmulatorProfile::standard)), "pixel");
    EXPECT_EQ(runToEnd(fleet.managedAVD("pixel", EmulatorProfile::slim)), "pixel_obrisk_slim");
    EXPECT_EQ(fleet.emulatorProfile("pixel_obrisk_slim"), EmulatorProfile::slim);
    EXPECT_EQ(runToEnd(fleet.slimAVD("pixel")), "pixel_obrisk_slim");
    EXPECT_EQ(runToEnd(fleet.slimAVD("pixel_obrisk_slim")), "pixel_obrisk_slim");

    fs::create_directories(avd("pixel_obrisk_headless"));
    EXPECT_EQ(
        failureOf([&] { runToEnd(fleet.managedAVD("pixel", EmulatorProfile::headless)); }).errorDescription(),
        "The separate managed AVD name is already used by an external or standard device.");
}

TEST_F(FleetServiceTest, WipingRemovesUserDataOnlyFromAStoppedRealFolder) {
    FleetService fleet(*setup);
    runToEnd(fleet.createAVD("Wiped", "", "pixel_6", EmulatorProfile::slim));
    fs::path folder = avd("Wiped");
    std::ofstream(folder / "userdata-qemu.img") << "data";
    fs::create_directories(folder / "snapshots" / "default_boot");
    std::ofstream(folder / AVDGuestWipe::receiptName) << "{}";

    EXPECT_THROW(fleet.eraseAVD("Missing"), fs::filesystem_error);
    EXPECT_EQ(failureOf([&] { fleet.eraseAVD("Wiped now"); }).errorDescription(),
              "Use letters, numbers, dots, dashes and underscores for the name, with no spaces.");
    std::ofstream(folder / "hardware-qemu.ini.lock") << "1";
    EXPECT_EQ(failureOf([&] { fleet.eraseAVD("Wiped"); }).errorDescription(),
              "Wiped is running. Shut it down first.");
    EXPECT_TRUE(fs::exists(folder / "userdata-qemu.img"));
    fs::remove(folder / "hardware-qemu.ini.lock");

    fs::create_directory_symlink(folder, avd("Linked"));
    EXPECT_EQ(failureOf([&] { fleet.eraseAVD("Linked"); }).errorDescription(),
              "Refused to touch " + avd("Linked").string() + " because it isn't where it should be.");
    EXPECT_TRUE(fs::exists(folder / "userdata-qemu.img"));

    fleet.eraseAVD("Wiped");
    for (std::string_view gone : {std::string_view("userdata-qemu.img"), std::string_view("snapshots"),
                                  AVDGuestWipe::receiptName, AVDGuestWipe::markerName}) {
        EXPECT_FALSE(AVDGuestWipe::exists(folder / gone)) << gone;
    }
    EXPECT_TRUE(fs::exists(folder / "config.ini"));
    EXPECT_EQ(fleet.emulatorProfile("Wiped"), EmulatorProfile::slim);
}

TEST_F(FleetServiceTest, MissingToolsAreNamed) {
    auto noJava = *setup;
    noJava.environment.erase("JAVA_HOME");
    EXPECT_EQ(failureOf([&] { runToEnd(FleetService(noJava).androidProfiles()); }).errorDescription(),
              "Creating an emulator needs Java, and none was found.");
    auto noHelper = *setup;
    noHelper.performanceHelper.reset();
    EXPECT_EQ(failureOf([&] {
                  runToEnd(FleetService(noHelper).createAVD("L", "", "pixel_6", EmulatorProfile::slim));
              }).errorDescription(),
              "The perfprobe helper is missing.");
    FleetService noSDK(fleetSetup(root / "no-sdk"));
    EXPECT_EQ(failureOf([&] { noSDK.androidImages(); }).errorDescription(),
              "The Android SDK isn't installed.");

    fs::create_directories(root / "bare-sdk" / "platform-tools");
    EXPECT_EQ(failureOf([&] {
                  runToEnd(FleetService(fleetSetup(root / "bare-sdk")).androidProfiles());
              }).errorDescription(),
              "Install the Android command line tools to create emulators.");
}

TEST_F(FleetServiceTest, TheStandInEmulatorIsListedNamedKilledAndWipedThroughTheRealBridge) {
    const EmulatorConsoleClaim claim(5600);
    const int console = claim.port();
    ASSERT_NE(console, 0);
    std::string serverPort = std::to_string(testing::systemPort());
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
    std::vector<std::string> environment{"HOME=" + (root / "home").string(),
                                         "ANDROID_AVD_HOME=" + (root / "avd").string(),
                                         "ANDROID_ADB_SERVER_PORT=" + serverPort,
                                         "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin"};
    // The stand-in SDK with an adb that talks to this test's own server (and reads its console token).
    fs::path sdk = ownStandInSDK(standInSDK, root / "sdk", environment);
    fs::create_symlink(sdk / "platform-tools/adb", root / "adb");
    FleetService fleet(fleetSetup(sdk));
    runToEnd(fleet.createAVD("Emu", "system-images;android-35;google_apis;arm64-v8a", "pixel_6",
                             EmulatorProfile::standard));
    ASSERT_EQ(testing::runChild((root / "adb").string(), {"start-server"}).status, 0);
    auto adb = [&](std::vector<std::string> arguments) {
        return testing::runChild((root / "adb").string(), std::move(arguments)).out;
    };

    std::string serial = "emulator-" + std::to_string(console);
    std::optional<testing::SpawnedChild> emulator;
    auto boot = [&] {
        emulator.emplace(
            (standInSDK / "emulator/emulator").string(),
            std::vector<std::string>{"-avd", "Emu", "-port", std::to_string(console), "-no-window"},
            testing::SpawnedChild::Options{.environment = environment, .output = true});
        std::string line;
        for (char c; ::read(emulator->output(), &c, 1) == 1 && c != '\n';) {
            line += c;
        }
        ASSERT_NE(line.find("Boot completed"), std::string::npos) << line;
        // The server connects to an announced emulator on its own time: it shows as offline first,
        // and adb itself says when it is a device.
        adb({"-s", serial, "wait-for-device"});
        const std::string devices = adb({"devices"});
        ASSERT_NE(devices.find(serial + "\tdevice"), std::string::npos) << devices;
    };
    auto shutDown = [&] {
        runToEnd(fleet.shutdownEmulator(serial));
        EXPECT_EQ(emulator->wait(), 0);
        emulator.reset();
        EXPECT_FALSE(fs::exists(avd("Emu") / "hardware-qemu.ini.lock"));
    };

    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_EQ(adb({"-s", serial, "emu", "avd", "name"}).substr(0, 4), "Emu\r");
    EXPECT_TRUE(fs::exists(avd("Emu") / "hardware-qemu.ini.lock"));
    EXPECT_EQ(failureOf([&] { fleet.eraseAVD("Emu"); }).errorDescription(),
              "Emu is running. Shut it down first.");
    adb({"-s", serial, "shell", "settings", "put", "global", "obrisk_probe", "kept"});
    shutDown();

    // What the guest keeps outlives a restart, and Wipe Data takes it away.
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_EQ(adb({"-s", serial, "shell", "settings", "get", "global", "obrisk_probe"}), "kept\n");
    shutDown();
    fleet.eraseAVD("Emu");
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_EQ(adb({"-s", serial, "shell", "settings", "get", "global", "obrisk_probe"}), "null\n");
    shutDown();
    adb({"kill-server"});
}

TEST(FleetPaths, AVDHomeToolsAndJavaAreFoundByTheirRules) {
    PrivateFolder folder("fleet-paths");
    const fs::path& root = folder.path();
    fs::create_directories(root / "home" / ".android" / "avd");
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "linked");
    EXPECT_EQ(FleetPaths::avdHome({{"ANDROID_AVD_HOME", "relative/avd"}}, root / "home"),
              root / "home/.android/avd");
    EXPECT_EQ(FleetPaths::avdHome({{"ANDROID_AVD_HOME", (root / "linked").string()}}, root / "home"),
              root / "elsewhere");

    for (std::string_view version : {"9.0", "12.0"}) {
        fs::path bin = root / "sdk/cmdline-tools" / version / "bin";
        fs::create_directories(bin);
        writeScript(bin / "avdmanager", "exit 0");
    }
    EXPECT_EQ(FleetPaths::avdManager(root / "sdk"), root / "sdk/cmdline-tools/9.0/bin/avdmanager");
    EXPECT_EQ(FleetPaths::avdManager(std::nullopt), std::nullopt);

    fs::path mise = root / "home/.local/share/mise/installs/java";
    for (std::string_view version : {"17.0.2", "21.0.1"}) {
        fs::create_directories(mise / version / "bin");
        fs::create_symlink(installedJava / "bin/java", mise / version / "bin/java");
    }
    fs::create_directories(root / "bogus");
    ToolPaths::Environment bogus{{"JAVA_HOME", (root / "bogus").string()}};
    EXPECT_EQ(FleetPaths::javaHome(bogus, root / "home", {root / "studio"}, installedJava), mise / "21.0.1");
    EXPECT_EQ(FleetPaths::javaHome(bogus, root / "nobody", {root / "studio"}, installedJava), installedJava);
    EXPECT_EQ(FleetPaths::javaHome({}, root / "nobody", {}, root / "none"), std::nullopt);

    // Nothing in the usual places: the `java` on PATH, through its links, as the SDK's scripts find it.
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "alternatives");
    fs::create_symlink(installedJava / "bin/java", root / "alternatives/java");
    fs::create_symlink(root / "alternatives/java", root / "usr/bin/java");
    ToolPaths::Environment onPath{
        {"PATH", "relative:" + (root / "empty").string() + ":" + (root / "usr/bin").string()}};
    EXPECT_EQ(FleetPaths::javaHome(onPath, root / "nobody", {}, root / "none"), fs::canonical(installedJava));
    EXPECT_EQ(FleetPaths::javaHome({{"PATH", (root / "empty").string()}}, root / "nobody", {}, root / "none"),
              std::nullopt);
}

} // namespace
} // namespace obrisk
