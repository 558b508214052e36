#include "App/Emulator/EmulatorStarter.h"

#include "App/Emulator/EmulatorStartHooks.h"

#include "App/Shared/DeviceOwnership.h"
#include "App/Shared/SQLiteConnection.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"
#include "Devices/Common/Tools.h"
#include "RunToEnd.h"
#include "Runtime/Cancellation.h"
#include "Runtime/ChildProcess.h"
#include "StandInEmulator.h"
#include "SystemPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <stop_token>
#include <thread>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using Flags = std::vector<std::string>;

const fs::path binaries = OBRISK_BIN_DIR;
// Beside the folder of binaries: /b/bin gives /b/testbed/Android/Sdk. The macro must not end in a
// slash, since the parent of "/b/bin/" is "/b/bin". It is initialised from `binaries`, which
// therefore comes first.
const fs::path standInSDK = binaries.parent_path() / "testbed" / "Android" / "Sdk";

// The failure a call ends with: its kind and message, or "no error".
std::string failureOf(const std::function<void()>& call) {
    // The specific failures are caught before std::exception, which would otherwise take those
    // derived from it. The "unconfirmed: " prefix means that a test expecting the bare message
    // also checks that the cleanup was confirmed.
    try {
        call();
    } catch (const BackendFailure& failure) {
        return (failure.kind() == BackendFailure::Kind::cleanupUnconfirmed ? "unconfirmed: " : "") +
               failure.message();
    } catch (const Cancelled&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

TEST(EmulatorStarterArguments, FlagsFollowThePlanAndTheResume) {
    struct Case {
        // No value and an empty list differ: without a plan the starter adds its own default
        // flags, while an empty plan adds none.
        std::optional<Flags> planned;
        std::optional<Flags> resume;
        int port;
        Flags arguments;
    };
    const Flags resume{"-snapshot", "obrisk_demo", "-force-snapshot-load", "-no-snapshot-save"};
    // The -grpc port is the console port plus 3000: 5554 gives 8554 and 5682 gives 8682. In the
    // third case the resume brings its own -no-snapshot-save, so the default one must not appear a
    // second time.
    const Case cases[] = {
        {std::nullopt,
         std::nullopt,
         5554,
         {"-avd", "A", "-port", "5554", "-no-window", "-no-boot-anim", "-no-audio", "-no-snapshot-save",
          "-grpc", "8554", "-grpc-use-token"}},
        {Flags{},
         std::nullopt,
         5554,
         {"-avd", "A", "-port", "5554", "-no-window", "-grpc", "8554", "-grpc-use-token"}},
        {std::nullopt,
         resume,
         5554,
         {"-avd", "A", "-port", "5554", "-no-window", "-no-boot-anim", "-no-audio", "-snapshot",
          "obrisk_demo", "-force-snapshot-load", "-no-snapshot-save", "-grpc", "8554", "-grpc-use-token"}},
        // A cold boot keeps the plan's snapshot flags; a resume drops them.
        {Flags{"-no-snapshot-load", "-memory", "2048"},
         std::nullopt,
         5682,
         {"-avd", "A", "-port", "5682", "-no-window", "-no-snapshot-load", "-memory", "2048", "-grpc", "8682",
          "-grpc-use-token"}},
        {Flags{"-no-snapshot-load", "-no-snapshot", "-memory", "2048"},
         Flags{"-snapshot", "s"},
         5682,
         {"-avd", "A", "-port", "5682", "-no-window", "-memory", "2048", "-snapshot", "s", "-grpc", "8682",
          "-grpc-use-token"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EmulatorStarter::arguments("A", c.port, c.planned, c.resume), c.arguments);
    }
}

TEST(EmulatorStarterArguments, SerialsAndPortsAreReadByTheirRules) {
    auto all = EmulatorStarter::serialsMissingFrom("List of devices attached\n");
    // The even ports from 5554 to 5682: (5682 - 5554) / 2 + 1 = 65.
    ASSERT_EQ(all.size(), 65u);
    EXPECT_EQ(all.front(), "emulator-5554");
    EXPECT_EQ(all.back(), "emulator-5682");
    auto some = EmulatorStarter::serialsMissingFrom("List of devices attached\nemulator-5554\tdevice\n");
    EXPECT_EQ(some.front(), "emulator-5556");
    // Lists each serial as offline: a device that does not answer still holds its ports, so
    // nothing is left to offer.
    std::string every = "List of devices attached\n";
    for (const std::string& serial : all) {
        every += serial + "\toffline\n";
    }
    EXPECT_TRUE(EmulatorStarter::serialsMissingFrom(every).empty());

    struct Case {
        std::string serial;
        std::optional<int> port;
    };
    // The last case shows that the nine characters before the number are not compared with
    // "emulator-". What follows them must be digits, which is why a second hyphen or an x gives no
    // port.
    const Case cases[] = {{"emulator-5554", 5554},         {"emulator-", std::nullopt},
                          {"emulator", std::nullopt},      {"emulator-55x4", std::nullopt},
                          {"emulator--554", std::nullopt}, {"anything!5556", 5556}};
    for (const Case& c : cases) {
        EXPECT_EQ(EmulatorStarter::consolePort(c.serial), c.port) << c.serial;
    }
}

// The temporary stream closes the file at the end of its statement. Linux refuses to run a file
// that is still open for writing, so a stream kept open could make the script fail to start.
void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// The stand-in SDK behind wrappers that give its adb and emulator this test's own adb server, home
// (with the console token), AVD home and runtime folder; the reservation store in the same folder.
class EmulatorStarterTest : public ::testing::Test {
protected:
    // Sets up in order of need: folders first, then the wrappers, then the objects that use them,
    // and last the adb server. The folder carries the process id, so test processes running side
    // by side do not meet.
    void SetUp() override {
        root = fs::path(::testing::TempDir()) / ("starter-" + std::to_string(::getpid()));
        // Tests in the same process share the folder's name, so leftovers must go before the next
        // one starts.
        fs::remove_all(root);
        fs::create_directories(root / "home");
        fs::create_directories(root / "run");
        ::chmod((root / "run").c_str(), 0700);
        // A port of its own keeps the test away from an adb server already running on the machine,
        // and lets the teardown kill its server without harm to others.
        std::string serverPort = std::to_string(testing::systemPort());
        std::string exports;
        // The values go between single quotes, so spaces in a path are fine but a single quote in
        // it would break the script.
        for (std::string variable :
             {"HOME=" + (root / "home").string(), "ANDROID_AVD_HOME=" + (root / "avd").string(),
              "ANDROID_ADB_SERVER_PORT=" + serverPort, "XDG_RUNTIME_DIR=" + (root / "run").string()}) {
            exports += "export '" + variable + "'; ";
        }
        sdk = root / "sdk";
        fs::create_directories(sdk / "platform-tools");
        fs::create_directories(sdk / "emulator");
        // These parts are used as they are, so links will do. The adb and the emulator need their
        // variables set first and get wrappers instead.
        for (std::string_view part : {"cmdline-tools", "system-images"}) {
            fs::create_directory_symlink(standInSDK / part, sdk / part);
        }
        writeScript(sdk / "platform-tools/adb",
                    exports + "exec '" + (standInSDK / "platform-tools/adb").string() + "' \"$@\"");
        // exec keeps the process id, so a signal sent to the started process reaches the emulator
        // and not a shell around it. "$@" passes the arguments on with their spaces intact.
        writeScript(sdk / "emulator/emulator",
                    exports + "exec '" + (standInSDK / "emulator/emulator").string() + "' \"$@\"");
        environment = {{"ANDROID_HOME", sdk.string()}, {"JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"}};
        tools = std::make_unique<Tools>(ToolPaths(environment, root / "home"));
        fs::create_directories(root / "store");
        ::chmod((root / "store").c_str(), 0700);
        store = std::make_unique<DeviceOwnership>(root / "store" / "claims.sqlite");
        // The starter asks for the launch configuration through this callback at boot time, so the
        // fleet service is made only when something first needs it.
        starter = std::make_unique<EmulatorStarter>(*tools, *store, [this](std::string avd) {
            return fleet().emulatorLaunchConfiguration(std::move(avd));
        });
        runToEnd(tools->run(tools->adb(), {"start-server"}, std::chrono::seconds(30)));
    }
    void TearDown() override {
        // A serial is listed before its boot is known to work, so there may be nothing to kill.
        // The failure is ignored so that the remaining cleanup still happens.
        for (const std::string& serial : booted) {
            try {
                runToEnd(tools->run(tools->adb(), {"-s", serial, "emu", "kill"}, std::chrono::seconds(5)));
            } catch (...) { }
        }
        try {
            runToEnd(tools->run(tools->adb(), {"kill-server"}, std::chrono::seconds(10)));
        } catch (...) { }
        // An emulator told to quit may still be removing its own lock files as the folder goes: try
        // again while it does.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::error_code error;
        // With an error code, remove_all reports failure as the largest uintmax_t instead of
        // throwing. That value means files are still coming or going, so the removal is tried
        // again for up to ten seconds.
        while (fs::remove_all(root, error) == static_cast<std::uintmax_t>(-1) &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A folder that will not go fails the test, for example when an emulator is still writing
        // to it.
        EXPECT_FALSE(fs::exists(root)) << error.message();
    }

    // Built on first use and then kept. It gets the same environment and home as `tools`, and its
    // AVD folder is the one the wrappers export, so both sides see the same AVDs.
    FleetService& fleet() {
        if (!fleet_) {
            fleet_ =
                std::make_unique<FleetService>(FleetService::Setup{std::make_shared<SystemProcessRunner>(),
                                                                   ToolPaths(environment, root / "home"),
                                                                   root / "avd",
                                                                   binaries / "perfprobe",
                                                                   environment,
                                                                   root / "home",
                                                                   {},
                                                                   root / "no-default-java"});
        }
        return *fleet_;
    }

    // Creates a standard AVD and appends the knobs to its config.ini, where the testbed's emulator
    // finds settings such as a slow boot or an early exit.
    void createAVD(const std::string& name, std::map<std::string, std::string> knobs = {}) {
        runToEnd(fleet().createAVD(name, "system-images;android-35;google_apis;arm64-v8a", "pixel_6",
                                   EmulatorProfile::standard));
        // Opened for appending, because the settings written when the AVD was created must stay.
        std::ofstream config(root / "avd" / (name + ".avd") / "config.ini", std::ios::app);
        for (const auto& [key, value] : knobs) {
            config << key << "=" << value << "\n";
        }
    }

    // A serial the starter offers whose ports (console, bridge and controller service) are this
    // test's own until it ends, away from the first ones other programs' emulators take.
    std::string freeSerial() {
        auto claim = std::make_unique<EmulatorConsoleClaim>(5600, 3000);
        const std::string serial = "emulator-" + std::to_string(claim->port());
        const std::vector<std::string> offered = runToEnd(starter->freeSerials());
        // Gives an empty serial when no port could be claimed or the starter does not offer it.
        // The claim then ends with this call.
        if (claim->port() == 0 || std::find(offered.begin(), offered.end(), serial) == offered.end()) {
            return {};
        }
        // Held by the fixture object, so the ports stay reserved through the teardown, and a
        // second call in the same test gets another port.
        claims.push_back(std::move(claim));
        return serial;
    }

    // Finds out by trying: it takes the claim and gives it back at once. An exception means that
    // the claim is held, or that it could not be released.
    bool avdClaimable(const std::string& avd) {
        try {
            store->release(store->claim(DeviceOwnership::resource(ControlPlatform::android, avd), "check"));
            return true;
        } catch (...) {
            return false;
        }
    }

    std::string adb(std::vector<std::string> arguments) {
        return runToEnd(tools->run(tools->adb(), std::move(arguments), std::chrono::seconds(10)));
    }

    fs::path root;
    fs::path sdk;
    ToolPaths::Environment environment;
    std::unique_ptr<Tools> tools;
    std::unique_ptr<DeviceOwnership> store;
    // Made from *tools and *store, so it is declared after them and is destroyed before them.
    std::unique_ptr<EmulatorStarter> starter;
    std::unique_ptr<FleetService> fleet_;
    // The serials the teardown tells to quit.
    std::vector<std::string> booted;
    std::vector<std::unique_ptr<EmulatorConsoleClaim>> claims;
};

TEST_F(EmulatorStarterTest, ABootReturnsWithTheAVDRunningBootedAndProvenAndItsClaimLetGo) {
    createAVD("Emu");
    std::string serial = freeSerial();
    ASSERT_FALSE(serial.empty());
    booted.push_back(serial);
    // The arguments after the serial are the profile to insist on, the snapshot to start from,
    // whether only managed AVDs may start, and the stop token. Here nothing is demanded.
    EXPECT_EQ(failureOf([&] {
                  runToEnd(
                      starter->boot("Emu", serial, std::nullopt, std::nullopt, false, std::stop_token()));
              }),
              "no error");
    EXPECT_NE(adb({"devices"}).find(serial + "\tdevice"), std::string::npos);
    // The console ends its lines with CR LF. The name proves that the emulator on this serial runs
    // this AVD and not another.
    EXPECT_EQ(adb({"-s", serial, "emu", "avd", "name"}), "Emu\r\nOK\r\n");
    EXPECT_TRUE(avdClaimable("Emu"));
    // The running emulator is now in adb's list, so its serial must no longer be offered.
    auto free = runToEnd(starter->freeSerials());
    EXPECT_EQ(std::find(free.begin(), free.end(), serial), free.end());

    // A second boot of the running AVD is refused by the emulator (its lock): it exits while starting.
    std::string other = freeSerial();
    // The first boot has let its claim go, so the store does not stop this one. The serial is not
    // added to `booted`, because its emulator is expected to be gone.
    EXPECT_EQ(failureOf([&] {
                  runToEnd(starter->boot("Emu", other, std::nullopt, std::nullopt, false, std::stop_token()));
              }),
              "The emulator exited while starting.");
    EXPECT_TRUE(avdClaimable("Emu"));
}

// A boot proven up stays a success when its AVD claim will not go afterwards (here another hand took
// the claim's row from the store while the emulator started): the claim is kept for Disconnect All
// to let go of, not lost.
TEST_F(EmulatorStarterTest, AProvenBootWhoseClaimWillNotGoSucceedsAndKeepsTheClaim) {
    createAVD("Emu");
    std::string serial = freeSerial();
    ASSERT_FALSE(serial.empty());
    booted.push_back(serial);
    const std::string file = store->path().string();
    // The callback runs after the boot has taken its claim, so the row deleted here is the claim
    // of this very boot.
    EmulatorStarter robbed(*tools, *store, [this, file](std::string avd) {
        // A connection of its own, so the store under test does not learn of the deletion through
        // its own calls.
        SQLiteConnection other;
        EXPECT_EQ(SQLiteConnection::open(file, SQLITE_OPEN_READWRITE, other), SQLITE_OK);
        EXPECT_EQ(other.execute("DELETE FROM device_reservations"), SQLITE_OK);
        return fleet().emulatorLaunchConfiguration(std::move(avd));
    });
    EXPECT_EQ(failureOf([&] {
                  runToEnd(robbed.boot("Emu", serial, std::nullopt, std::nullopt, false, std::stop_token()));
              }),
              "no error");
    EXPECT_EQ(adb({"-s", serial, "emu", "avd", "name"}), "Emu\r\nOK\r\n");
    // The release found no row, and the boot still reported success. The claim must then be listed
    // among the kept ones, under the resource name of this AVD.
    const std::vector<DeviceReservation> kept = store->keptClaims().reservations();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().resource, DeviceOwnership::resource(ControlPlatform::android, "Emu"));
}

TEST_F(EmulatorStarterTest, RefusedBootsLaunchNothingAndLetTheClaimGo) {
    createAVD("Emu");
    struct Case {
        std::string serial;
        std::optional<EmulatorProfile> profile;
        bool managedOnly;
        std::string failure;
    };
    // The first two fail on the serial itself. The others have a good serial but ask for more than
    // a standard AVD offers: another profile, or a managed one.
    const Case cases[] = {
        {"emulator-", std::nullopt, false, "Bad emulator serial."},
        {"emulator-abc", std::nullopt, false, "Bad emulator serial."},
        {"emulator-5600", EmulatorProfile::headless, false,
         "This AVD uses the standard profile. Create a separate headless AVD."},
        {"emulator-5600", std::nullopt, true, "Launch requires a saved Obrisk-managed Lean or Headless AVD."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] {
                      runToEnd(starter->boot("Emu", c.serial, c.profile, std::nullopt, c.managedOnly,
                                             std::stop_token()));
                  }),
                  c.failure);
        // A running emulator holds this lock file in its AVD folder, so its absence shows that
        // none was launched.
        EXPECT_FALSE(fs::exists(root / "avd" / "Emu.avd" / "hardware-qemu.ini.lock")) << c.serial;
        EXPECT_TRUE(avdClaimable("Emu"));
    }
    // A claim held elsewhere stops the boot before anything is read.
    auto held = store->claim(DeviceOwnership::resource(ControlPlatform::android, "Emu"), "Studio");
    EXPECT_NE(failureOf([&] {
                  runToEnd(starter->boot("Emu", "emulator-5600", std::nullopt, std::nullopt, false,
                                         std::stop_token()));
              }),
              "no error");
    store->release(held);
}

TEST_F(EmulatorStarterTest, TroubledBootsFailWithTheirOwnMessagesAndLeaveNothingRunning) {
    struct Case {
        const char* avd;
        std::map<std::string, std::string> knobs;
        const char* failure;
    };
    // The first emulator exits by itself half a second into its boot. The second stays up without
    // a package service, so the starter has to give up and stop it.
    const Case cases[] = {
        {"Quits",
         {{"testbed.boot.delay", "0.5"}, {"testbed.exit.early", "yes"}},
         "The emulator exited while starting."},
        // Booted, but the guest never finds its package service: the grace ends the start.
        {"Hollow",
         {{"testbed.services.missing", "package"}},
         "Android reported boot complete, but its package or activity service was unavailable. The emulator "
         "could not start."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.avd);
        createAVD(c.avd, c.knobs);
        // Not added to `booted`: a failed boot has to clean up after itself, and the checks below
        // look at just that.
        std::string serial = freeSerial();
        EXPECT_EQ(failureOf([&] {
                      runToEnd(
                          starter->boot(c.avd, serial, std::nullopt, std::nullopt, false, std::stop_token()));
                  }),
                  c.failure);
        EXPECT_TRUE(avdClaimable(c.avd));
        // Matters most for the second case, whose emulator was still running when the start
        // failed.
        EXPECT_FALSE(fs::exists(root / "avd" / (std::string(c.avd) + ".avd") / "hardware-qemu.ini.lock"));
    }
}

// Returns the first line without its line break, and "" for a file that is missing or empty. That
// suits the one-line files read here: the lock with its process id, the boot id and the saved
// phone state.
std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// Whether the process `pid` (as text) ignores SIGTERM, as its status says.
bool ignoresTerminate(const std::string& pid) {
    // An empty or stale process id leads to a file that does not exist, and the answer is then
    // false.
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; !pid.empty() && std::getline(status, line);) {
        if (line.starts_with("SigIgn:")) {
            // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so it
            // is bit 14: the mask 4000 shifted right by 14 gives 1. substr(7) drops "SigIgn:", and
            // stoull skips the tab after it.
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        }
    }
    return false;
}

TEST_F(EmulatorStarterTest, ACancelledBootStopsItsEmulatorEvenWhenItIgnoresSIGTERM) {
    // The boot takes far longer than the wait for the lock needs, so the cancel arrives in the
    // middle of it.
    createAVD("Stubborn", {{"testbed.boot.delay", "30"}, {"testbed.sigterm", "ignore"}});
    std::string serial = freeSerial();
    std::stop_source cancel;
    boost::asio::io_context io;
    // The future keeps the exception the boot ends with, so that it can be looked at once the loop
    // has finished.
    auto future = boost::asio::co_spawn(
        io, starter->boot("Stubborn", serial, std::nullopt, std::nullopt, false, cancel.get_token()),
        boost::asio::use_future);
    // The cancel comes once the emulator ignores SIGTERM (right after it took its AVD's lock, which
    // names it), however slowly a busy machine started it.
    const fs::path lock = root / "avd" / "Stubborn.avd" / "hardware-qemu.ini.lock";
    std::atomic<std::int64_t> cancelledAt{0};
    // Polls from a second thread, as this one is busy in io.run(). Cancelling before the emulator
    // ignores SIGTERM would let it end at the first signal, and the time check below would fail.
    std::jthread canceller([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // After a minute it cancels anyway, so that the loop below still comes to an end.
        while (!ignoresTerminate(fileText(lock)) && std::chrono::steady_clock::now() < until) {
            ::usleep(10000);
        }
        // Stored before the stop is requested; taken afterwards, the measured time could come out
        // too short.
        cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
        cancel.request_stop();
    });
    io.run();
    EXPECT_EQ(failureOf([&] { future.get(); }), "cancelled");
    // SIGTERM was ignored: the kill came after the terminate signal's four seconds.
    const std::chrono::steady_clock::time_point cancelled{
        std::chrono::steady_clock::duration(cancelledAt.load())};
    // The four seconds less a margin of 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(3900));
    EXPECT_TRUE(avdClaimable("Stubborn"));
    EXPECT_EQ(adb({"devices"}).find(serial), std::string::npos);
}

TEST_F(EmulatorStarterTest, ATunedAVDGetsItsGuestTrimBackAfterAColdBootAndStartsFromItsSnapshot) {
    // The doctor reads the emulator's revision beside it.
    fs::copy_file(standInSDK / "emulator/source.properties", sdk / "emulator/source.properties");
    runToEnd(fleet().createAVD("Lean", "ignored", "pixel_6", EmulatorProfile::slim));
    const fs::path folder = root / "avd/Lean.avd";
    GuestTools guestTools(std::make_shared<SystemProcessRunner>(), sdk / "platform-tools/adb",
                          binaries / "perfprobe");
    // Shared by the trim and the snapshots, so both judge by the same rule which AVD folders are
    // owned.
    auto owned = [this](const std::string& avd) { return fleet().ownedSlimAVDDirectory(avd); };
    EmulatorGuestTrim trim(
        {guestTools, owned, binaries / "resources/agent/obrisk-agent.dex", &Clock::live()});
    EmulatorSnapshots snapshots({guestTools, sdk, owned,
                                 [this](const std::string& avd) { return fleet().emulatorProfile(avd); },
                                 std::make_shared<SystemProcessRunner>(), "/bin/ps", &Clock::live()});
    // The starter is made without these two hooks. Only this test sets them, so the boots in the
    // other tests involve neither a trim nor a snapshot.
    starter->setGuestTrim(std::make_shared<GuestTrimAfterBoot>(trim));
    starter->setSnapshots(std::make_shared<SnapshotStarts>(snapshots));

    // A cold boot of the tuned AVD trims its guest again.
    std::string serial = freeSerial();
    booted.push_back(serial);
    // The AVD was created with the slim profile, so insisting on that profile and on a managed AVD
    // both pass. The empty stop token can never ask for a stop.
    EXPECT_EQ(failureOf([&] {
                  runToEnd(starter->boot("Lean", serial, EmulatorProfile::slim, std::nullopt, true, {}));
              }),
              "no error");
    EXPECT_TRUE(fs::exists(folder / EmulatorGuestTrim::receiptName));
    EXPECT_EQ(adb({"-s", serial, "shell", "settings", "get", "global", "window_animation_scale"}), "0\n");

    // The phone's screen goes into the snapshot: Notes in front, with what was typed.
    adb({"-s", serial, "shell", "am", "start", "-n", "local.obrisk.testbed.notes/.MainActivity"});
    adb({"-s", serial, "shell", "input", "tap", "585", "1260"});
    // `input text` writes a space as %s, so the note reads "Saved before the stop".
    adb({"-s", serial, "shell", "input", "text", "Saved%sbefore%sthe%sstop"});
    runToEnd(snapshots.change("Lean", serial, EmulatorSnapshots::Action::save, "Demo"));
    // The kernel makes a new boot id at each boot, so it can tell a resumed guest from one that
    // started afresh.
    const std::string savedBoot = fileText(folder / "testbed-device/proc/sys/kernel/random/boot_id");
    // Changed after the snapshot was saved: a 0 read after the next start cannot be this guest's
    // last value.
    adb({"-s", serial, "shell", "settings", "put", "global", "window_animation_scale", "1.0"});
    adb({"-s", serial, "emu", "kill"});
    // The AVD stays locked until its emulator has quit, and a start before that would be refused.
    // The wait is limited to a minute, and the assertion after it reports a lock that stayed.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         fs::exists(folder / "hardware-qemu.ini.lock") && std::chrono::steady_clock::now() < until;) {
        ::usleep(100000);
    }
    ASSERT_FALSE(fs::exists(folder / "hardware-qemu.ini.lock"));

    // The start from the snapshot resumes the saved guest, proven by its boot and fingerprint.
    std::string next = freeSerial();
    // A new serial, since the first one's ports are still claimed by this test.
    booted.push_back(next);
    EXPECT_EQ(failureOf([&] { runToEnd(starter->boot("Lean", next, std::nullopt, "Demo", true, {})); }),
              "no error");
    // The same id as before the stop, so the guest was resumed and not booted again.
    EXPECT_EQ(fileText(folder / "testbed-device/proc/sys/kernel/random/boot_id"), savedBoot);
    EXPECT_EQ(adb({"-s", next, "shell", "settings", "get", "global", "window_animation_scale"}), "0\n");
    EXPECT_THAT(adb({"-s", next, "shell", "dumpsys", "window"}),
                ::testing::HasSubstr("mCurrentFocus=Window{1 u0 local.obrisk.testbed.notes/"));
    // The snapshot saved as "Demo" lies in the folder obrisk_demo.
    EXPECT_THAT(fileText(folder / "snapshots/obrisk_demo/device/data/system/obrisk-phone-state"),
                ::testing::HasSubstr("\"notes.body\":\"Saved before the stop\""));
    EXPECT_TRUE(avdClaimable("Lean"));

    // A name never saved is the planner's refusal before anything launches.
    EXPECT_THAT(
        failureOf([&] { runToEnd(starter->boot("Lean", freeSerial(), std::nullopt, "Other", true, {})); }),
        ::testing::HasSubstr("This snapshot has no Obrisk receipt"));
    EXPECT_TRUE(avdClaimable("Lean"));
}

TEST_F(EmulatorStarterTest, TheStopOfAnEndedProcessOrOneWithoutSerialNeedsNoConsole) {
    ChildProcess quick({.executable = "/bin/true", .arguments = {}});
    // Waits until the process has really ended, so that stop() meets one that is already gone.
    while (quick.isRunning()) {
        ::usleep(10000);
    }
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(runToEnd(starter->stop(quick, "Emu", std::string("emulator-5600"))));
    // A serial was given, yet the answer comes too fast for any waiting: an ended process is
    // noticed first.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));

    // A process that leaves on SIGTERM at once; the console is never asked without a serial.
    ChildProcess sleeper({.executable = "/bin/sleep", .arguments = {"30"}});
    began = std::chrono::steady_clock::now();
    EXPECT_TRUE(runToEnd(starter->stop(sleeper, "Emu", std::nullopt)));
    // Well below both the 30 seconds of the sleep and the four seconds before a kill, so SIGTERM
    // alone ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
}

} // namespace
} // namespace obrisk
