// The guest readings and guest trim's ground on the stand-in emulator: Debian's adb reaches its
// Android face, the real perfprobe judges and parses, and the face's record shows what the shell got.

#include "Devices/Android/Corners/AndroidCorners.h"
#include "Devices/Android/Guest/EmulatorGuestReports.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"
#include "Devices/Android/Guest/EmulatorSnapshots.h"
#include "Devices/Common/Tools.h"
#include "EmulatorGRPC/EmulatorEndpoint.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "Platform/Image/ImageDecoder.h"
#include "Platform/OCR/TextRecognizer.h"
#include "Runtime/Executors.h"

#include "BoundedWait.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/FleetService.h"
#include "GuestFailureText.h"
#include "SpawnedChild.h"
#include "StandInEmulator.h"
#include "StandInTool.h"
#include "SystemPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path binaries = OBRISK_BIN_DIR;
const fs::path standInSDK = binaries.parent_path() / "testbed" / "Android" / "Sdk";

std::string guestFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One owned Lean AVD booted by the stand-in emulator, with an adb server of the test's own.
class GuestOnStandInEmulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("guest-emulator-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "home");
        fs::create_directories(root / "run");
        ::chmod((root / "run").c_str(), 0700);
        environment = {"HOME=" + (root / "home").string(),
                       "ANDROID_AVD_HOME=" + (root / "avd").string(),
                       "ANDROID_ADB_SERVER_PORT=" + std::to_string(testing::systemPort()),
                       "XDG_RUNTIME_DIR=" + (root / "run").string(),
                       "PATH=/usr/bin:/bin",
                       "OBRISK_TESTBED_ADB_RECORD=" + (root / "record").string()};
        fs::path sdk = ownStandInSDK(standInSDK, root / "sdk", environment);
        adb = sdk / "platform-tools/adb";

        ToolPaths::Environment given{{"ANDROID_HOME", sdk.string()},
                                     {"JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"}};
        fleet = std::make_unique<FleetService>(FleetService::Setup{std::make_shared<SystemProcessRunner>(),
                                                                   ToolPaths(given, root / "home"),
                                                                   root / "avd",
                                                                   binaries / "perfprobe",
                                                                   given,
                                                                   root / "home",
                                                                   {},
                                                                   root / "no-java"});
        runToEnd(fleet->createAVD("Lean", "ignored", "pixel_6", EmulatorProfile::slim));
        testing::runChild(adb.string(), {"start-server"});
        boot();
    }

    static void TearDownTestSuite() {
        if (emulator) {
            emulator->signal(SIGTERM);
            emulator->wait();
            emulator.reset();
        }
        claim.reset();
        testing::runChild(adb.string(), {"kill-server"});
        fleet.reset();
        fs::remove_all(root);
    }

    // Starts the emulator on a free port and waits until the bridge lists its device.
    static void boot() {
        claim = std::make_unique<EmulatorConsoleClaim>(5640);
        const int console = claim->port();
        ASSERT_NE(console, 0);
        emulator = std::make_unique<testing::SpawnedChild>(
            (standInSDK / "emulator/emulator").string(),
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

    GuestTools tools() const {
        return GuestTools(std::make_shared<SystemProcessRunner>(), adb, binaries / "perfprobe");
    }
    DeviceTarget row() const {
        return DeviceTarget::make("avd:Lean", DeviceKind::emulator, serial, "Lean", "",
                                  DeviceAvailability::ready());
    }
    // Guest trim with the agent's dex beside the app (its guest programs), or with none.
    EmulatorGuestTrim trim(std::optional<fs::path> dex = binaries / "resources/agent/obrisk-agent.dex",
                           const fs::path& bridge = adb) const {
        return EmulatorGuestTrim(
            {GuestTools(std::make_shared<SystemProcessRunner>(), bridge, binaries / "perfprobe"),
             [](const std::string& avd) { return fleet->ownedSlimAVDDirectory(avd); }, std::move(dex),
             &Clock::live()});
    }
    EmulatorSnapshots snapshots(const fs::path& bridge = adb, const fs::path& sdk = root / "sdk") const {
        return EmulatorSnapshots(
            {GuestTools(std::make_shared<SystemProcessRunner>(), bridge, binaries / "perfprobe"), sdk,
             [](const std::string& avd) { return fleet->ownedSlimAVDDirectory(avd); },
             [](const std::string& avd) { return fleet->emulatorProfile(avd); },
             std::make_shared<SystemProcessRunner>(), "/bin/ps", &Clock::live()});
    }
    // An adb that runs `action` (shell, with $real the real adb) on the `at`-th call whose words
    // contain `match`, then goes on as the real one unless the action exits.
    static fs::path chaosAdb(const std::string& match, int at, const std::string& action) {
        const fs::path script = root / ("chaos-" + std::to_string(++chaosRuns));
        std::ofstream(script)
            << "#!/bin/sh\nreal='" << adb.string() << "'\ncount='" << script.string()
            << ".seen'\ncase \"$*\" in *'" << match << "'*)\n"
            << "  n=$(( $(cat \"$count\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$count\"\n"
            << "  if [ \"$n\" -eq " << at << " ]; then " << action << "; fi;;\nesac\n"
            << "exec \"$real\" \"$@\"\n";
        ::chmod(script.c_str(), 0755);
        return script;
    }
    // The shell lines the device served, in order.
    static std::vector<std::string> recorded() {
        std::vector<std::string> lines;
        std::istringstream in(guestFileText(root / "record"));
        for (std::string line; std::getline(in, line, '\0');) {
            lines.push_back(line);
        }
        return lines;
    }

    static inline fs::path root;
    static inline fs::path adb;
    static inline std::vector<std::string> environment;
    static inline std::unique_ptr<FleetService> fleet;
    static inline std::unique_ptr<EmulatorConsoleClaim> claim;
    static inline std::unique_ptr<testing::SpawnedChild> emulator;
    static inline std::string serial;
    static inline int chaosRuns = 0;
};

TEST_F(GuestOnStandInEmulator, HealthCPUAndMemoryAreReadBehindTheIdentityChecks) {
    const std::string boot =
        guestFileText(root / "avd/Lean.avd/testbed-device/proc/sys/kernel/random/boot_id");
    EmulatorGuest::Health health = runToEnd(EmulatorGuest::health(tools(), row()));
    EXPECT_EQ(health.bootID.lowerText() + "\n", boot);
    EXPECT_EQ(health.report, R"({"ready":true,"boot_completed":true,"missing_services":[]})");
    EXPECT_EQ(runToEnd(EmulatorGuest::bootReadiness(tools(), serial, 5s)),
              EmulatorGuest::BootReadiness::ready);

    EmulatorGuest::Health cpu = runToEnd(EmulatorGuestCPU::read(tools(), row()));
    EXPECT_EQ(cpu.bootID, health.bootID);
    EmulatorGuestCPU::Summary threads = EmulatorGuestCPU::Summary::decode(cpu.report);
    EXPECT_EQ(threads.capacityPercent % 100, 0);
    EXPECT_LE(threads.idlePercent, threads.capacityPercent);
    EXPECT_FALSE(threads.threads.empty());

    EmulatorGuest::Health memory = runToEnd(EmulatorGuestMemory::read(tools(), row()));
    EmulatorGuestMemory::Summary summary = EmulatorGuestMemory::Summary::decode(memory.report);
    EXPECT_GT(summary.totalBytes, summary.freeBytes);
    ASSERT_FALSE(summary.largestProcesses().empty());
    EXPECT_EQ(summary.largestProcesses().front().name, "system_server");
    EXPECT_GT(summary.largestProcesses().front().pssBytes, 0u);

    DeviceTarget other = row();
    other.id = "avd:Other";
    EXPECT_EQ(guestFailureText([&] { runToEnd(EmulatorGuest::health(tools(), other)); }),
              EmulatorGuest::unverified);
}

TEST_F(GuestOnStandInEmulator, AGuestWriteSendsEachWordQuotedAndConfirmsItsStatus) {
    EmulatorGuestTrim guest = trim();
    EXPECT_EQ(runToEnd(guest.verifiedFolder("Lean", serial)), root / "avd/Lean.avd");
    EXPECT_EQ(guestFailureText([&] { runToEnd(guest.verifiedFolder("Lean", serial + " ")); }),
              EmulatorGuestTrim::notOwned);

    const std::string value = "it's \"two\" words; $(reboot)";
    fs::remove(root / "record");
    runToEnd(guest.write(serial, {"settings", "put", "global", "obrisk_note", value}));
    std::vector<std::string> lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].starts_with(R"('settings' 'put' 'global' 'obrisk_note' 'it'\''s "two" words; $(reboot)'; )"
                             R"(status=$?; printf '\n%s%s\n' 'obrisk-guest-write-)"))
        << lines[0];
    EXPECT_EQ(runToEnd(guest.adb(serial, {"shell", "settings", "get", "global", "obrisk_note"})),
              value + "\n");

    EXPECT_EQ(guestFailureText([&] {
                  runToEnd(guest.write(serial, {"sh", "-c", "echo before; exit 3"}));
              }),
              "adb shell exited 3: before");
    EXPECT_EQ(guestFailureText([&] {
                  runToEnd(guest.write(serial, {"exit", "0"}));
              }),
              EmulatorGuestTrim::unconfirmedWrite);
}

TEST_F(GuestOnStandInEmulator, CaptureAndStatusReadTheGuestAndTheReceipt) {
    EmulatorGuestTrim guest = trim();
    runToEnd(guest.write(serial, {"settings", "put", "global", "window_animation_scale", "0.5"}));
    runToEnd(
        guest.write(serial, {"device_config", "override", "activity_manager", "max_cached_processes", "16"}));
    GuestTrimState::Options options;
    options.disableLocation = true;
    options.disableBluetooth = true;
    std::vector<GuestTrimState::Entry> entries = runToEnd(guest.capture(serial, options));
    using Kind = GuestTrimState::Kind;
    EXPECT_EQ(entries, (std::vector<GuestTrimState::Entry>{
                           {Kind::global, "window_animation_scale", "0.5"},
                           {Kind::global, "transition_animation_scale", std::nullopt},
                           {Kind::global, "animator_duration_scale", std::nullopt},
                           {Kind::configOverride, "max_cached_processes", "16"},
                           {Kind::package, "com.android.traceur", "0"},
                           {Kind::package, "com.android.printspooler", "0"},
                           {Kind::package, "com.android.providers.partnerbookmarks", "0"},
                           {Kind::location, "location_enabled", "true"},
                           {Kind::bluetooth, "bluetooth_enabled", "true"},
                       }));
    GuestTrimState::Options sync;
    sync.disableSync = true;
    EXPECT_EQ(guestFailureText([&] { runToEnd(trim(std::nullopt).capture(serial, sync)); }),
              "This build is missing the Android account-sync helper.");
    EXPECT_EQ(runToEnd(guest.capture(serial, sync)).back(),
              (GuestTrimState::Entry{Kind::sync, "master_sync_enabled", "true"}));

    GuestTrimState::Status status = runToEnd(guest.status("Lean"));
    EXPECT_EQ(status.packages, (std::vector<std::string>{"com.android.traceur", "com.android.printspooler",
                                                         "com.android.providers.partnerbookmarks"}));
    EXPECT_FALSE(status.hasActiveReceipt);
    EmulatorGuestTrim::writeReceipt(root / "avd/Lean.avd",
                                    GuestTrimState{1, "Lean", entries, false, options});
    EXPECT_TRUE(runToEnd(guest.status("Lean")).hasActiveReceipt);
    EmulatorGuestTrim::writeReceipt(root / "avd/Lean.avd", GuestTrimState{1, "Lean", entries, true, options});
    EXPECT_FALSE(runToEnd(guest.status("Lean")).hasActiveReceipt);
    EXPECT_EQ(guestFailureText([&] { runToEnd(guest.status("Other")); }),
              "Guest trim requires a Obrisk-owned Lean or Headless emulator.");
    EXPECT_EQ(runToEnd(guest.bootID(serial)).size(), 36u);
}

TEST_F(GuestOnStandInEmulator, GuestWritesOutliveARestartWithANewBootID) {
    EmulatorGuestTrim guest = trim();
    runToEnd(guest.write(serial, {"device_config", "put", "activity_manager", "max_cached_processes", "8"}));
    const std::string before = runToEnd(guest.bootID(serial));
    emulator->signal(SIGTERM);
    ASSERT_EQ(emulator->wait(), 0);
    boot();
    EXPECT_NE(runToEnd(guest.bootID(serial)), before);
    EXPECT_EQ(runToEnd(guest.adb(
                  serial, {"shell", "device_config", "get", "activity_manager", "max_cached_processes"})),
              "8\n");
}

// The guest's settings as the trim leaves them, read through the bridge.
std::string guestSetting(const fs::path& adb, const std::string& serial, const std::string& key) {
    return testing::runChild(adb.string(), {"-s", serial, "shell", "settings", "get", "global", key}).out;
}

TEST_F(GuestOnStandInEmulator, GuestTrimIsAppliedWatchedAgainAndRestoredThroughItsReceipt) {
    EmulatorGuestTrim guest = trim();
    const fs::path receipt = root / "avd/Lean.avd" / EmulatorGuestTrim::receiptName;
    fs::remove(receipt);
    runToEnd(guest.write(serial, {"settings", "put", "global", "window_animation_scale", "1.0"}));

    // Without a receipt the starter's re-apply captures the guest and trims it with the defaults.
    runToEnd(guest.reapply("Lean", serial));
    std::optional<GuestTrimState> applied = EmulatorGuestTrim::readReceipt(receipt);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->version, 7);
    EXPECT_EQ(guestSetting(adb, serial, "window_animation_scale"), "0\n");
    EmulatorGuestTrim::WatchReport quiet = runToEnd(guest.watch("Lean", serial));
    EXPECT_TRUE(quiet.matches);
    EXPECT_FALSE(quiet.expect);
    EXPECT_EQ(quiet.receiptSHA256.size(), 64u);

    // A setting that went back is applied again with the watch's token, and only with it.
    runToEnd(guest.adb(serial, {"shell", "settings", "put", "global", "window_animation_scale", "1.0"}));
    EmulatorGuestTrim::WatchReport drifted = runToEnd(guest.watch("Lean", serial));
    EXPECT_EQ(drifted.changes, std::vector<std::string>{"window_animation_scale"});
    ASSERT_TRUE(drifted.expect);
    EXPECT_EQ(drifted.expect->size(), 71u);
    EXPECT_EQ(runToEnd(guest.watch("Lean", serial)).expect, drifted.expect);
    EXPECT_EQ(
        guestFailureText([&] { runToEnd(guest.change("Lean", serial, false, std::nullopt, "sha256:0")); }),
        "The Android boot, receipt, or observed guest settings changed. Preview again.");
    runToEnd(guest.change("Lean", serial, false, std::nullopt, drifted.expect));
    EXPECT_EQ(guestSetting(adb, serial, "window_animation_scale"), "0\n");
    EXPECT_TRUE(runToEnd(guest.watch("Lean", serial)).matches);

    // A restore puts the recorded values back and marks the receipt; a second one has nothing to do.
    runToEnd(guest.change("Lean", serial, true, std::nullopt, std::nullopt));
    EXPECT_EQ(guestSetting(adb, serial, "window_animation_scale"), "1.0\n");
    EXPECT_EQ(guestSetting(adb, serial, "transition_animation_scale"), "null\n");
    EXPECT_EQ(EmulatorGuestTrim::readReceipt(receipt)->restored, true);
    runToEnd(guest.change("Lean", serial, true, std::nullopt, std::nullopt));
    EmulatorGuestTrim::WatchReport restored = runToEnd(guest.watch("Lean", serial));
    EXPECT_TRUE(restored.restored);
    EXPECT_FALSE(restored.matches || restored.expect);

    // A previewed selection must still describe the guest when it is applied.
    GuestTrimState::Options options;
    options.cachedProcesses = GuestTrimState::CachedProcesses::keep;
    GuestTrimState::Preview preview = runToEnd(guest.preview("Lean", serial, options));
    EXPECT_FALSE(preview.plan.edits().empty());
    GuestTrimState::Preview elsewhere = preview;
    elsewhere.serial = "emulator-5556";
    EXPECT_EQ(
        guestFailureText([&] { runToEnd(guest.change("Lean", serial, false, elsewhere, std::nullopt)); }),
        "The emulator changed. Preview the settings again.");
    runToEnd(guest.adb(serial, {"shell", "settings", "put", "global", "window_animation_scale", "2.0"}));
    EXPECT_EQ(guestFailureText([&] { runToEnd(guest.change("Lean", serial, false, preview, std::nullopt)); }),
              "Guest settings changed. Preview the settings again.");
    preview = runToEnd(guest.preview("Lean", serial, options));
    runToEnd(guest.change("Lean", serial, false, preview, std::nullopt));
    EXPECT_EQ(EmulatorGuestTrim::readReceipt(receipt)->options, options);
    EXPECT_EQ(guestFailureText([&] { runToEnd(guest.preview("Lean", serial, options)); }),
              "Restore Background Services before applying a new selection.");
    runToEnd(guest.change("Lean", serial, true, std::nullopt, std::nullopt));
}

// A failure at each stage of a change, made by a bridge that forwards to the real one and does one
// thing of its own when a command line comes by for the given time.
TEST_F(GuestOnStandInEmulator, AFailureInTheMiddleOfAChangeKeepsTheReceiptAndSaysSo) {
    const fs::path receipt = root / "avd/Lean.avd" / EmulatorGuestTrim::receiptName;
    const fs::path bootFile = root / "avd/Lean.avd/testbed-device/proc/sys/kernel/random/boot_id";
    const fs::path rule = root / "chaos";
    const fs::path chaos = root / "chaos-adb";
    std::ofstream(chaos)
        << "#!/bin/sh\nreal='" << adb.string() << "'\nrule='" << rule.string()
        << "'\nif [ -f \"$rule\" ]; then\n  match=$(sed -n 1p \"$rule\"); at=$(sed -n 2p \"$rule\")\n"
        << "  action=$(sed -n 3p \"$rule\")\n  case \"$*\" in *\"$match\"*)\n"
        << "    n=$(( $(cat \"$rule.seen\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$rule.seen\"\n"
        << "    if [ \"$n\" -eq \"$at\" ]; then eval \"$action\"; fi;;\n  esac\nfi\nexec \"$real\" \"$@\"\n";
    ::chmod(chaos.c_str(), 0755);
    EmulatorGuestTrim guest(
        {GuestTools(std::make_shared<SystemProcessRunner>(), chaos, binaries / "perfprobe"),
         [](const std::string& avd) { return fleet->ownedSlimAVDDirectory(avd); },
         {},
         &Clock::live()});
    EmulatorGuestTrim plain = trim();

    struct Case {
        const char* name;
        bool restoring;
        std::string match;
        int at;
        std::string action;
        std::string failure;
        bool unconfirmed;
    };
    const std::vector<Case> cases{
        {"reboot", false, "random/boot_id", 3,
         "cat /proc/sys/kernel/random/uuid > '" + bootFile.string() + "'",
         "Guest trim may be partially applied. Receipt retained: The Android guest restarted during the "
         "settings "
         "change.",
         false},
        {"drifted value", false, "'window_animation_scale'", 1,
         "\"$real\" -s \"$2\" shell settings put global transition_animation_scale 3 >/dev/null",
         "Guest trim may be partially applied. Receipt retained: Guest trim conflict for "
         "transition_animation_scale. "
         "The value changed independently.",
         false},
        {"lost marker line", false, "'transition_animation_scale'", 1,
         "exec \"$real\" \"$1\" \"$2\" shell true",
         "Android guest write completion could not be confirmed. Receipt retained.", true},
        {"replaced receipt", true, "emu avd name", 2, "printf ' ' >> '" + receipt.string() + "'",
         "Guest trim may be partially restored. Receipt retained: The guest trim receipt changed during "
         "restore.",
         false},
    };
    for (const Case& c : cases) {
        // From an untrimmed guest: applying starts without a receipt, restoring from a fresh apply.
        fs::remove(rule.string() + ".seen");
        fs::remove(rule);
        runToEnd(plain.adb(serial, {"shell", "settings", "delete", "global", "transition_animation_scale"}));
        if (auto kept = EmulatorGuestTrim::readReceipt(receipt); kept && !kept->restored.value_or(false)) {
            runToEnd(plain.change("Lean", serial, true, std::nullopt, std::nullopt));
        }
        fs::remove(receipt);
        if (c.restoring) {
            runToEnd(plain.reapply("Lean", serial));
        }
        std::ofstream(rule) << c.match << "\n" << c.at << "\n" << c.action << "\n";
        bool unconfirmed = false;
        std::string failure;
        try {
            runToEnd(guest.change("Lean", serial, c.restoring, std::nullopt, std::nullopt));
        } catch (const BackendFailure& error) {
            failure = error.message();
            unconfirmed = error.kind() == BackendFailure::Kind::cleanupUnconfirmed;
        }
        fs::remove(rule);
        EXPECT_EQ(failure, c.failure) << c.name;
        EXPECT_EQ(unconfirmed, c.unconfirmed) << c.name;
        std::optional<GuestTrimState> kept = EmulatorGuestTrim::readReceipt(receipt);
        ASSERT_TRUE(kept) << c.name;
        EXPECT_FALSE(kept->restored.value_or(false)) << c.name;
    }
    runToEnd(plain.adb(serial, {"shell", "settings", "delete", "global", "transition_animation_scale"}));
    runToEnd(plain.change("Lean", serial, true, std::nullopt, std::nullopt));
}

// The rounded corners through the real bridge: the face reports its display, an override an earlier
// run left (the setting set, an emulation overlay off) is put back and its records removed, and a
// serial that another AVD has taken gets no write and keeps the journal.
TEST_F(GuestOnStandInEmulator, CornersAreReadAndAnEarlierOverrideIsPutBack) {
    EmulatorGuestTrim plain = trim();
    const std::string overlay = "com.android.internal.emulation.pixel_6";
    runToEnd(plain.adb(serial, {"shell", "settings", "put", "secure", "sysui_rounded_size", "7"}));
    runToEnd(plain.adb(serial, {"shell", "cmd", "overlay", "disable", "--user", "0", overlay}));
    const fs::path data = root / "corners-data";
    const fs::path folder = data / "Devices/corners";
    fs::create_directories(folder);
    const std::string key = CornerJournal::key("Lean");
    std::ofstream(folder / (key + ".json")) << R"({"avd":"Lean","original":{"absent":{}}})";
    std::ofstream(folder / (key + ".overlay.json"))
        << R"({"avd":"Lean","packages":[")" << overlay << R"("]})";

    Tools bridge(ToolPaths({{"OBRISK_ADB", adb.string()}}, root / "home"));
    AdbRoutes routes;
    ExecutorPool pool{1};
    auto corners = std::make_shared<AndroidCorners>(
        pool.executor(), AndroidCorners::Parts{.shell = AndroidShell(serial, bridge, routes),
                                               .isEmulator = true,
                                               .root = data,
                                               .emulatorPresent = {}});
    EXPECT_EQ(runToEnd(corners->recoverAndInspect()), std::nullopt);
    EXPECT_NEAR(runToEnd(corners->radiusFraction()).value_or(0), 140.0 / 1170.0, 1e-9);
    EXPECT_EQ(runToEnd(plain.adb(serial, {"shell", "settings", "list", "secure"})).find("sysui_rounded_size"),
              std::string::npos);
    EXPECT_NE(runToEnd(plain.adb(serial, {"shell", "cmd", "overlay", "list"})).find("[x] " + overlay),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(folder));

    // Another emulator has taken the serial: the journal waits for Lean's next connection.
    std::ofstream(folder / (key + ".json")) << R"({"avd":"Lean","original":{"value":{"_0":"9"}}})";
    std::ofstream(root / "avd/Lean.avd/testbed-avd-name") << "Other\n";
    std::optional<std::string> problem = runToEnd(corners->restore());
    fs::remove(root / "avd/Lean.avd/testbed-avd-name");
    EXPECT_EQ(problem, "Android's original rounded corner setting could not be restored: " +
                           std::string(AndroidCorners::identityText));
    EXPECT_TRUE(fs::exists(folder / (key + ".json")));
    EXPECT_EQ(runToEnd(plain.adb(serial, {"shell", "settings", "get", "secure", "sysui_rounded_size"})),
              "null\n");
    EXPECT_EQ(runToEnd(corners->restore()), std::nullopt);
    EXPECT_EQ(runToEnd(plain.adb(serial, {"shell", "settings", "get", "secure", "sysui_rounded_size"})),
              "9\n");
    EXPECT_FALSE(fs::exists(folder / (key + ".json")));
    runToEnd(plain.adb(serial, {"shell", "settings", "delete", "secure", "sysui_rounded_size"}));
}

std::string trimmedFile(const fs::path& path) {
    std::string text = guestFileText(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

TEST_F(GuestOnStandInEmulator, ASnapshotIsSavedListedRestoredAndDeletedUnderItsReceipt) {
    using Action = EmulatorSnapshots::Action;
    const EmulatorSnapshots snaps = snapshots();
    const fs::path folder = root / "avd/Lean.avd";
    const fs::path bootFile = folder / "testbed-device/proc/sys/kernel/random/boot_id";
    EXPECT_TRUE(runToEnd(snaps.list("Lean", serial)).empty());

    // The name keeps its capitals in the receipt; the emulator and the store use the lower-case id.
    runToEnd(snaps.change("Lean", serial, Action::save, "Demo"));
    const std::string savedBoot = trimmedFile(bootFile);
    std::map<std::string, EmulatorSnapshots::Receipt> receipts = EmulatorSnapshots::readReceipts(folder);
    ASSERT_EQ(receipts.count("obrisk_demo"), 1u);
    EXPECT_EQ(receipts["obrisk_demo"].name, "Demo");
    EXPECT_EQ(receipts["obrisk_demo"].version, 2);
    EXPECT_EQ(receipts["obrisk_demo"].bootID, savedBoot);
    const std::vector<EmulatorSnapshots::Item> demo{{"obrisk_demo", "Demo", true}};
    EXPECT_EQ(runToEnd(snaps.list("Lean", serial)), demo);
    EXPECT_EQ(runToEnd(snaps.bootable("Lean")), demo);

    // The guest moves on; the load brings back the saved guest and its boot.
    const std::string before = guestSetting(adb, serial, "animator_duration_scale");
    testing::runChild(adb.string(),
                      {"-s", serial, "shell", "settings", "put", "global", "animator_duration_scale", "7"});
    ASSERT_EQ(guestSetting(adb, serial, "animator_duration_scale"), "7\n");
    runToEnd(snaps.change("Lean", serial, Action::load, "Demo"));
    EXPECT_EQ(guestSetting(adb, serial, "animator_duration_scale"), before);
    EXPECT_EQ(trimmedFile(bootFile), savedBoot);

    // A second save under the name is the planner's refusal, and nothing changes.
    EXPECT_THAT(guestFailureText([&] { runToEnd(snaps.change("Lean", serial, Action::save, "DEMO")); }),
                ::testing::HasSubstr("This snapshot already exists. Use a new name to preserve it"));
    EXPECT_EQ(EmulatorSnapshots::readReceipts(folder), receipts);

    runToEnd(snaps.change("Lean", serial, Action::remove, "Demo"));
    EXPECT_TRUE(runToEnd(snaps.list("Lean", serial)).empty());
    EXPECT_TRUE(EmulatorSnapshots::readReceipts(folder).empty());
    EXPECT_FALSE(fs::exists(folder / "snapshots/obrisk_demo"));
}

TEST_F(GuestOnStandInEmulator, AReceiptWhoseSnapshotIsGoneIsDeletedOnlyUnderItsOwnName) {
    using Action = EmulatorSnapshots::Action;
    const EmulatorSnapshots snaps = snapshots();
    const fs::path folder = root / "avd/Lean.avd";
    EmulatorSnapshots::Receipt gone{2,
                                    "Gone",
                                    {"Lean", "1", "system-images;a;b;c", "1", std::string(64, 'a'), {}},
                                    "0123abcd-0000-4000-8000-00000000abcd"};
    EmulatorSnapshots::saveReceipts({{"obrisk_gone", gone}}, folder);
    EXPECT_EQ(runToEnd(snaps.list("Lean", serial)),
              (std::vector<EmulatorSnapshots::Item>{{"obrisk_gone", "Gone", false}}));
    // Another spelling is not the stale receipt's name: the planner is asked, and refuses.
    EXPECT_THAT(guestFailureText([&] { runToEnd(snaps.change("Lean", serial, Action::remove, "gone")); }),
                ::testing::HasSubstr("Snapshot receipt does not match the named snapshot and AVD"));
    EXPECT_EQ(EmulatorSnapshots::readReceipts(folder).size(), 1u);
    runToEnd(snaps.change("Lean", serial, Action::remove, "Gone"));
    EXPECT_TRUE(EmulatorSnapshots::readReceipts(folder).empty());

    EXPECT_EQ(guestFailureText([&] { runToEnd(snaps.list("Lean", "127.0.0.1:5555")); }),
              "The emulator console does not match the selected AVD.");
}

TEST_F(GuestOnStandInEmulator, ASnapshotChangeRefusesWhatMovedAndSaysWhenItsEndIsUnknown) {
    using Action = EmulatorSnapshots::Action;
    const fs::path folder = root / "avd/Lean.avd";

    // Someone saves a snapshot between the two inventory reads: nothing is recorded or sent.
    const EmulatorSnapshots intruded = snapshots(
        chaosAdb("snapshot list", 2, "\"$real\" -s \"$2\" emu avd snapshot save obrisk_intruder >/dev/null"));
    EXPECT_EQ(guestFailureText([&] { runToEnd(intruded.change("Lean", serial, Action::save, "Extra")); }),
              "The snapshot inventory changed. Review it again.");
    EXPECT_FALSE(EmulatorSnapshots::readReceipts(folder).contains("obrisk_extra"));
    EXPECT_FALSE(fs::exists(folder / "snapshots/obrisk_extra"));
    testing::runChild(adb.string(), {"-s", serial, "emu", "avd", "snapshot", "delete", "obrisk_intruder"});

    // The console refuses the command itself: the save's receipt stays, and the end is unknown.
    const EmulatorSnapshots refused = snapshots(chaosAdb("snapshot save", 1, "echo 'KO: disk full'; exit 0"));
    bool unconfirmed = false;
    std::string failure;
    try {
        runToEnd(refused.change("Lean", serial, Action::save, "Extra"));
    } catch (const BackendFailure& error) {
        failure = error.message();
        unconfirmed = error.kind() == BackendFailure::Kind::cleanupUnconfirmed;
    }
    EXPECT_TRUE(unconfirmed);
    EXPECT_EQ(failure,
              "Snapshot completion could not be verified. The emulator console rejected the snapshot "
              "operation. KO: disk full\n");
    EXPECT_TRUE(EmulatorSnapshots::readReceipts(folder).contains("obrisk_extra"));
    EXPECT_EQ(runToEnd(snapshots().list("Lean", serial)),
              (std::vector<EmulatorSnapshots::Item>{{"obrisk_extra", "Extra", false}}));
    runToEnd(snapshots().change("Lean", serial, Action::remove, "Extra"));
}

// The session folders the guest holds under /data/local/tmp.
std::string guestSessionFolders(const fs::path& adb, const std::string& serial) {
    return testing::runChild(adb.string(), {"-s", serial, "shell", "ls", "/data/local/tmp"}).out;
}

TEST_F(GuestOnStandInEmulator, TheAgentsGuestProgramsSetTheSyncSwitchAndRefreshTheCacheAndLeaveNoFolder) {
    using Helper = EmulatorGuestTrim::GuestHelper;
    EmulatorGuestTrim guest = trim();
    const std::string boot = runToEnd(guest.bootID(serial));
    ASSERT_EQ(runToEnd(guest.sync(serial)), "true");
    fs::remove(root / "record");
    runToEnd(guest.runGuestHelper("Lean", serial, Helper::sync, {"true", "false"}, "false", boot));
    EXPECT_EQ(runToEnd(guest.sync(serial)), "false");
    EXPECT_THAT(recorded(),
                ::testing::Contains(::testing::ContainsRegex(
                    "timeout -k 2 5 env CLASSPATH=/data/local/tmp/obrisk-[0-9a-f]{8}/obrisk-agent.dex "
                    "app_process / local.obrisk.agent.GuestSync true false")));
    EXPECT_THAT(guestSessionFolders(adb, serial), ::testing::Not(::testing::HasSubstr("obrisk-")));

    // A local override reaches the activity manager only through the refresh.
    runToEnd(guest.adb(
        serial, {"shell", "device_config", "override", "activity_manager", "max_cached_processes", "4"}));
    EXPECT_FALSE(runToEnd(guest.cachedProcesses(serial, "4")).matches);
    runToEnd(guest.runGuestHelper("Lean", serial, Helper::cache, {}, "refreshed", boot));
    EXPECT_TRUE(runToEnd(guest.cachedProcesses(serial, "4")).matches);
    runToEnd(guest.adb(
        serial, {"shell", "device_config", "clear_override", "activity_manager", "max_cached_processes"}));
    runToEnd(guest.runGuestHelper("Lean", serial, Helper::cache, {}, "refreshed", std::nullopt));

    struct Case {
        const char* what;
        fs::path bridge;
        std::string avd;
        std::optional<std::string> boot;
        std::vector<std::string> arguments;
        std::string failure;
        bool cleanupUnconfirmed;
    };
    const Case cases[] = {
        {"another AVD on the console",
         adb,
         "Other",
         boot,
         {"false", "true"},
         "The emulator changed before updating account sync.",
         false},
        {"another boot",
         adb,
         "Lean",
         "00000000-0000-4000-8000-000000000000",
         {"false", "true"},
         "The emulator changed before updating account sync.",
         false},
        // The switch no longer holds the value read: the program leaves it, and the answer differs.
        {"a switch that moved",
         adb,
         "Lean",
         boot,
         {"true", "true"},
         "The account sync helper did not confirm its write.",
         false},
        {"a failed push",
         chaosAdb(" push ", 1, "echo 'adb: error: failed to copy' >&2; exit 1"),
         "Lean",
         boot,
         {"false", "true"},
         "",
         false},
        // The console names another AVD at clean-up: the folder stays, and that failure replaces
        // the program's own.
        {"another AVD at clean-up",
         chaosAdb("avd name", 3, "printf 'Other\\r\\nOK\\r\\n'; exit 0"),
         "Lean",
         boot,
         {"true", "true"},
         "Could not confirm account sync helper cleanup. The emulator changed.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool unconfirmed = false;
        std::string failure = "no error";
        try {
            runToEnd(trim(binaries / "resources/agent/obrisk-agent.dex", c.bridge)
                         .runGuestHelper(c.avd, serial, Helper::sync, c.arguments, "true", c.boot));
        } catch (const BackendFailure& error) {
            failure = error.message();
            unconfirmed = error.kind() == BackendFailure::Kind::cleanupUnconfirmed;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (c.failure.empty()) {
            EXPECT_NE(failure, "no error");
        } else {
            EXPECT_EQ(failure, c.failure);
        }
        EXPECT_EQ(unconfirmed, c.cleanupUnconfirmed);
        EXPECT_EQ(runToEnd(guest.sync(serial)), "false");
        if (!c.cleanupUnconfirmed) {
            EXPECT_THAT(guestSessionFolders(adb, serial), ::testing::Not(::testing::HasSubstr("obrisk-")));
        }
    }
    EXPECT_EQ(
        guestFailureText([&] {
            runToEnd(trim(std::nullopt).runGuestHelper("Lean", serial, Helper::cache, {}, "refreshed", boot));
        }),
        "This build is missing the Android cache-refresh helper.");
    // The folder the unconfirmed clean-up left, and the switch, put back by hand.
    testing::runChild(adb.string(), {"-s", serial, "shell", "rm", "-rf", "/data/local/tmp/obrisk-*"});
    runToEnd(guest.runGuestHelper("Lean", serial, Helper::sync, {"false", "true"}, "true", boot));
    EXPECT_EQ(runToEnd(guest.sync(serial)), "true");
}

TEST_F(GuestOnStandInEmulator, ASyncTrimIsAppliedAndRestoredThroughTheAgentsProgram) {
    EmulatorGuestTrim guest = trim();
    const fs::path receipt = root / "avd/Lean.avd" / EmulatorGuestTrim::receiptName;
    if (auto kept = EmulatorGuestTrim::readReceipt(receipt); kept && !kept->restored.value_or(false)) {
        runToEnd(guest.change("Lean", serial, true, std::nullopt, std::nullopt));
    }
    fs::remove(receipt);
    ASSERT_EQ(runToEnd(guest.sync(serial)), "true");
    GuestTrimState::Options options;
    options.disableSync = true;
    GuestTrimState::Preview preview = runToEnd(guest.preview("Lean", serial, options));
    runToEnd(guest.change("Lean", serial, false, preview, std::nullopt));
    EXPECT_EQ(runToEnd(guest.sync(serial)), "false");
    // The cached-process override of the defaults reached the activity manager through the refresh.
    EXPECT_TRUE(runToEnd(guest.cachedProcesses(serial, "16")).matches);
    EXPECT_THAT(guestSessionFolders(adb, serial), ::testing::Not(::testing::HasSubstr("obrisk-")));

    runToEnd(guest.change("Lean", serial, true, std::nullopt, std::nullopt));
    EXPECT_EQ(runToEnd(guest.sync(serial)), "true");
    EXPECT_TRUE(EmulatorGuestTrim::readReceipt(receipt)->restored.value_or(false));
}

// What the phone shows, read off the bridge's screenshot: the front window and the words on screen.
struct GuestScreen {
    std::string focus;
    std::string words;
};

GuestScreen guestScreen(const fs::path& adb, const std::string& serial) {
    GuestScreen screen;
    screen.focus = testing::runChild(adb.string(), {"-s", serial, "shell", "dumpsys", "window"}).out;
    std::optional<BGRAImage> picture = ImageDecoder::decode(
        testing::runChild(adb.string(), {"-s", serial, "exec-out", "screencap", "-p"}).out);
    if (!picture) {
        return screen;
    }
    RasterImage raster{static_cast<int>(picture->width), static_cast<int>(picture->height),
                       picture->width * 4};
    raster.pixels = std::move(picture->pixels);
    TesseractRecognizer recognizer;
    for (const TextObservation& run : recognizer.recognize(raster, {})) {
        if (run.top) {
            screen.words += run.top->text + "\n";
        }
    }
    return screen;
}

// Waits until the bridge lists `serial` as a device again (after the guest restarted).
bool guestListed(const fs::path& adb, const std::string& serial) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (testing::runChild(adb.string(), {"devices"}).out.find(serial + "\tdevice") != std::string::npos &&
            testing::runChild(adb.string(), {"-s", serial, "shell", "echo", "up"}).out == "up\n") {
            return true;
        }
        ::usleep(100000);
    }
    return false;
}

TEST_F(GuestOnStandInEmulator, ASnapshotHoldsTheOpenAppAndTypedTextAndALoadShowsThemAgain) {
    auto adbRun = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"-s", serial});
        return testing::runChild(adb.string(), words);
    };
    const fs::path folder = root / "avd/Lean.avd";
    adbRun({"shell", "am", "start", "-n", "local.obrisk.testbed.notes/.MainActivity"});
    adbRun({"shell", "input", "tap", "585", "1260"});
    adbRun({"shell", "input", "text", "Pack%sthe%sblue%stent"});
    adbRun({"shell", "settings", "put", "global", "obrisk_snapshot_mark", "saved"});
    EXPECT_EQ(adbRun({"emu", "avd", "snapshot", "save", "obrisk_screen"}).out, "OK\r\n");
    EXPECT_TRUE(
        fs::is_regular_file(folder / "snapshots/obrisk_screen/device/data/system/obrisk-phone-state"));

    // The guest moves on: home, the app ended, the setting changed.
    adbRun({"shell", "am", "force-stop", "local.obrisk.testbed.notes"});
    adbRun({"shell", "input", "keyevent", "KEYCODE_HOME"});
    adbRun({"shell", "settings", "put", "global", "obrisk_snapshot_mark", "later"});
    EXPECT_THAT(guestScreen(adb, serial).focus, ::testing::HasSubstr("com.android.launcher"));

    EXPECT_EQ(adbRun({"emu", "avd", "snapshot", "load", "obrisk_screen"}).out, "OK\r\n");
    ASSERT_TRUE(guestListed(adb, serial));
    GuestScreen loaded = guestScreen(adb, serial);
    EXPECT_THAT(loaded.focus, ::testing::HasSubstr("local.obrisk.testbed.notes"));
    EXPECT_THAT(loaded.words, ::testing::HasSubstr("blue tent"));
    EXPECT_EQ(guestSetting(adb, serial, "obrisk_snapshot_mark"), "saved\n");

    // A name the console does not hold is its refusal, and the guest stays as it is.
    EXPECT_THAT(adbRun({"emu", "avd", "snapshot", "load", "obrisk_nothing"}).out,
                ::testing::HasSubstr("KO: snapshot 'obrisk_nothing' does not exist"));
    EXPECT_EQ(adbRun({"emu", "avd", "snapshot", "delete", "obrisk_screen"}).out, "OK\r\n");
    adbRun({"shell", "input", "keyevent", "KEYCODE_HOME"});
}

TEST_F(GuestOnStandInEmulator, AGuestRebootsOnItsKnobWithANewBootIDAndItsWritesAndLacksTheServicesNamed) {
    runToEnd(fleet->createAVD("Restless", "ignored", "pixel_6", EmulatorProfile::slim));
    std::ofstream(root / "avd/Restless.avd/config.ini", std::ios::app)
        << "testbed.services.missing=package,window\n";
    const EmulatorConsoleClaim claim(5600);
    const int console = claim.port();
    ASSERT_NE(console, 0);
    const std::string other = "emulator-" + std::to_string(console);
    testing::SpawnedChild restless(
        (standInSDK / "emulator/emulator").string(), {"-avd", "Restless", "-port", std::to_string(console)},
        testing::SpawnedChild::Options{.environment = environment, .output = true});
    auto nextLine = [&] {
        std::string line;
        for (char c; ::read(restless.output(), &c, 1) == 1 && c != '\n';) {
            line += c;
        }
        return line;
    };
    ASSERT_THAT(nextLine(), ::testing::HasSubstr("Boot completed"));
    ASSERT_TRUE(guestListed(adb, other));
    EXPECT_EQ(runToEnd(EmulatorGuest::bootReadiness(tools(), other, 5s)),
              EmulatorGuest::BootReadiness::servicesPending);
    EXPECT_EQ(testing::runChild(adb.string(), {"-s", other, "shell", "service", "check", "window"}).out,
              "Service window: not found\n");

    EmulatorGuestTrim guest = trim();
    const std::string before = runToEnd(guest.bootID(other));
    runToEnd(guest.write(other, {"settings", "put", "global", "obrisk_kept", "across"}));
    // The guest restarts once the write is in, however long the steps before it took.
    std::ofstream(root / "avd/Restless.avd/testbed-reboot");
    EXPECT_THAT(nextLine(), ::testing::HasSubstr("Guest rebooted: " + other));
    ASSERT_TRUE(guestListed(adb, other));
    EXPECT_NE(runToEnd(guest.bootID(other)), before);
    EXPECT_EQ(guestSetting(adb, other, "obrisk_kept"), "across\n");
    // The emulator's picture is the restarted guest's: it turns when that guest's phone turns.
    const std::optional<EmulatorEndpoint> endpoint = EmulatorEndpoint::find(other, root / "run/avd/running");
    ASSERT_TRUE(endpoint);
    auto controller = GRPCConnection::connect(endpoint->port, endpoint->token);
    auto picture = [&] {
        auto reply = controller->unaryWait(EmulatorMessages::getScreenshot,
                                           EmulatorMessages::imageRequest(117, 253), 10s);
        auto pixels = reply ? EmulatorMessages::pixels(*reply) : std::nullopt;
        return pixels ? std::string(pixels->begin(), pixels->end()) : std::string();
    };
    const std::string upright = picture();
    ASSERT_FALSE(upright.empty());
    runToEnd(guest.write(other, {"settings", "put", "system", "user_rotation", "1"}));
    EXPECT_TRUE(testing::eventually([&] {
        const std::string now = picture();
        return !now.empty() && now != upright;
    })) << "the picture stays the guest's from before its restart";
    controller->close();
    // Once: the console still answers for the same AVD, and the guest stays up.
    EXPECT_EQ(testing::runChild(adb.string(), {"-s", other, "emu", "avd", "name"}).out, "Restless\r\nOK\r\n");
    restless.signal(SIGTERM);
    EXPECT_EQ(restless.wait(), 0);
}

// The AVD's config.ini with `key` set to `value` (the key's own lines replaced).
std::string withSetting(const std::string& config, const std::string& key, const std::string& value) {
    std::istringstream lines(config);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(key + "=") && !line.starts_with(key + " ")) {
            result += line + "\n";
        }
    }
    return result + key + "=" + value + "\n";
}

TEST_F(GuestOnStandInEmulator, ASnapshotStartIsPlannedOnlyFromSoundFilesAndAReadyDoctor) {
    const EmulatorSnapshots snaps = snapshots();
    const fs::path folder = root / "avd/Lean.avd";
    const std::string config = guestFileText(folder / "config.ini");
    const std::string hardware = guestFileText(folder / "hardware-qemu.ini");
    ASSERT_FALSE(hardware.empty());
    auto planWith = [&](const EmulatorSnapshots& planner) {
        return guestFailureText([&] { runToEnd(planner.prepareBoot("Lean", "emulator-5600", "Nothing")); });
    };
    auto plan = [&] { return planWith(snaps); };
    auto configure = [&](const std::string& text) {
        std::ofstream(folder / "config.ini", std::ios::trunc) << text;
    };
    // No receipt: the planner's own refusal.
    EXPECT_THAT(plan(), ::testing::HasSubstr("This snapshot has no Obrisk receipt"));
    // A doctor that finds no emulator in the SDK answers "not ready" with exit status 1.
    fs::create_directories(root / "empty-sdk");
    EXPECT_EQ(planWith(snapshots(adb, root / "empty-sdk")),
              "Snapshot compatibility could not be checked for this emulator.");
    fs::remove(folder / "hardware-qemu.ini");
    EXPECT_EQ(plan(), "Snapshot compatibility could not be checked for this emulator.");
    std::ofstream(root / "hardware-elsewhere.ini") << hardware;
    fs::create_symlink(root / "hardware-elsewhere.ini", folder / "hardware-qemu.ini");
    EXPECT_EQ(plan(), "Could not verify hardware-qemu.ini.");
    fs::remove(folder / "hardware-qemu.ini");
    std::ofstream(folder / "hardware-qemu.ini") << hardware;
    configure(withSetting(config, "fastboot.forceColdBoot", "yes"));
    EXPECT_EQ(plan(),
              "This AVD was created with an earlier cold-boot configuration. Create a new managed Lean "
              "AVD for snapshot startup.");
    EXPECT_TRUE(runToEnd(snaps.bootable("Lean")).empty());
    configure(config);

    // The planner's plan is taken only as the exact four words for the asked snapshot, with the
    // receipt the resumed emulator must show; anything else is no safe plan.
    const std::string receipt =
        R"({"version":1,"name":"Nothing","identity":{"avd":"Lean","emulator_revision":"1","image":"i",)"
        R"("image_revision":"1","configuration_sha256":"00"}})";
    const std::vector<std::string> exact{"-snapshot", "obrisk_nothing", "-force-snapshot-load",
                                         "-no-snapshot-save"};
    struct Case {
        const char* name;
        std::string id;
        std::vector<std::string> arguments;
        bool withReceipt;
        bool safe;
    };
    const std::vector<std::string> other{"-snapshot", "obrisk_other", "-force-snapshot-load",
                                         "-no-snapshot-save"};
    const std::vector<Case> cases{
        {"the exact plan", "obrisk_nothing", exact, true, true},
        {"reordered", "obrisk_nothing", {exact[0], exact[1], exact[3], exact[2]}, true, false},
        {"a word more",
         "obrisk_nothing",
         {exact[0], exact[1], exact[2], exact[3], "-wipe-data"},
         true,
         false},
        {"another snapshot", "obrisk_other", other, true, false},
        {"no receipt", "obrisk_nothing", exact, false, false},
    };
    const fs::path planner = root / "planning-perfprobe";
    for (const Case& c : cases) {
        JSONArray words;
        for (const std::string& word : c.arguments) {
            words.emplace_back(word);
        }
        const std::string plan = R"({"snapshot_id":")" + c.id + "\"" +
                                 (c.withReceipt ? R"(,"next_receipt":)" + receipt : "") + R"(,"arguments":)" +
                                 JSONValue(std::move(words)).encoded() + "}";
        std::ofstream(planner) << "#!/bin/sh\nif [ \"$1\" = android-snapshot-plan ]; then printf '%s' '"
                               << plan << "'; exit 0; fi\nexec '" << (binaries / "perfprobe").string()
                               << "' \"$@\"\n";
        ::chmod(planner.c_str(), 0755);
        const EmulatorSnapshots planning(
            {GuestTools(std::make_shared<SystemProcessRunner>(), adb, planner), root / "sdk",
             [](const std::string& avd) { return fleet->ownedSlimAVDDirectory(avd); },
             [](const std::string& avd) { return fleet->emulatorProfile(avd); },
             std::make_shared<SystemProcessRunner>(), "/bin/ps", &Clock::live()});
        std::optional<EmulatorSnapshots::BootPlan> planned;
        const std::string failure = guestFailureText(
            [&] { planned = runToEnd(planning.prepareBoot("Lean", "emulator-5600", "Nothing")); });
        EXPECT_EQ(failure, c.safe ? "" : EmulatorSnapshots::unsafePlan) << c.name;
        if (c.safe) {
            ASSERT_TRUE(planned) << c.name;
            EXPECT_EQ(planned->arguments, exact);
            EXPECT_EQ(planned->receipt.name, "Nothing");
        }
    }
}

} // namespace
} // namespace obrisk
