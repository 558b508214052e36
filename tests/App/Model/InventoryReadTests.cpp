/*
 * Exercises the device inventory read end to end: shell scripts stand in for xcrun, adb and the
 * emulator program, and the tests compare the rows, their order and the reported issue with exact
 * values. The first tests check the pure pieces alone, namely line parsing, the phone row and the
 * simulator sort order. The others share a fixture whose scripts a test writes first, then runs a
 * read as a coroutine on the test's main loop, and often rewrites a script and reads again.
 * Scripts can be swapped between reads because they are files run anew on each call. Two tests
 * pass through to real tools instead, a testbed device set and an installed adb.
 */
#include "App/Model/DeviceInventoryRead.h"
#include "Devices/Common/Tools.h"

#include "ModelFixture.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using modeltest::await;
using modeltest::writeScript;

// The devices are listed in the reverse of the expected row order, so a read that merely kept the
// tool's order would fail. The three states cover stopped, blocked and ready, and the runtime key
// ending in iOS-18-2 is what the row detail "iOS 18.2" comes from.
const std::string simulatorJSON = R"({"devices": {
  "com.apple.CoreSimulator.SimRuntime.iOS-18-2": [
    {"udid": "A1", "name": "iPhone 16", "state": "Shutdown", "isAvailable": true,
     "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16"},
    {"udid": "B2", "name": "iPhone 9", "state": "Booting", "isAvailable": true,
     "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-9"},
    {"udid": "C3", "name": "iPad Air", "state": "Booted", "isAvailable": true,
     "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPad-Air-11-inch-M2"}]
}})";

// A fake SDK whose adb answers from a table of argument lines, logging every call.
struct InventoryReadTest : ::testing::Test {
    // Members are initialised in declaration order, and the later ones are built from the earlier:
    // the tools need the fake's paths, and the reads need the tools, the phone links and the
    // iPhone inventory. Keep this order when adding a member.
    modeltest::FakeTools fake;
    LoopMainExecutor main;
    // The live clock fits here because the scripts are real child processes and nothing in the
    // fixture would move a virtual clock forward.
    Tools tools{fake.paths(), Clock::live()};
    PhoneLinks phoneLinks{liveAdbCommands(tools)};
    IPhoneInventory iPhones;
    DeviceInventoryRead reads{tools, phoneLinks, iPhones, fake.discovery};

    // Each rule: a shell `case` pattern over "$*" and the commands that answer it.
    void adb(const std::vector<std::pair<std::string, std::string>>& rules) {
        // The call is logged before it is matched, so calls without a rule appear in the log too.
        // Rewriting the script leaves the log in place, so it gathers every call made during one
        // test.
        std::string body = "echo \"$*\" >> '" + (fake.root / "adb.log").string() + "'\ncase \"$*\" in\n";
        for (auto& [pattern, answer] : rules) {
            // The pattern is pasted in as it stands, which is why callers wrap theirs in single
            // quotes: without them the spaces would break the case syntax. The first matching rule
            // wins.
            body += "  " + pattern + ") " + answer + ";;\n";
        }
        // A call without a rule fails with status 9 and names itself on stderr, so an adb call the
        // test did not foresee is not mistaken for an empty answer.
        body += "  *) echo \"unexpected: $*\" >&2; exit 9;;\nesac\n";
        writeScript(fake.adb, body);
    }
    void emulatorAVDs(const std::string& listing) {
        // The listing becomes printf's format string inside single quotes. Callers therefore write
        // "\\n" to get a line break, and the text must hold no single quote or percent sign.
        writeScript(fake.emulator, "[ \"$1\" = -list-avds ] || exit 9\nprintf '" + listing + "'\n");
    }
    std::string adbLog() { return modeltest::readFile(fake.root / "adb.log"); }
};

// Keeps the row order, so comparing the result checks the sorting as well as which devices are
// present.
std::vector<std::string> ids(const std::vector<DeviceTarget>& rows) {
    std::vector<std::string> seen;
    for (auto& row : rows) {
        seen.push_back(row.id);
    }
    return seen;
}

// Underscores in the model turn into spaces, so sdk_gphone64_x86_64 reads as "sdk gphone64 x86
// 64", and a line without a model field still parses. The daemon notice has several words like a
// device line, yet must give no entry.
TEST(AdbDeviceLine, ReadsSerialStateAndModel) {
    struct Case {
        std::string line;
        std::optional<AdbDeviceLine> entry;
    };
    const Case cases[] = {
        {"emulator-5554          device product:sdk model:sdk_gphone64_x86_64 device:emu64xa transport_id:1",
         AdbDeviceLine{"emulator-5554", "device", "sdk gphone64 x86 64"}},
        {"R5CT  unauthorized usb:1-1 transport_id:3", AdbDeviceLine{"R5CT", "unauthorized", std::nullopt}},
        {"* daemon started successfully", std::nullopt},
        {"List", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AdbDeviceLine::parse(c.line), c.entry) << c.line;
    }
}

// A usable transport beats a refused one: with USB unauthorized and Wi-Fi up, the row is ready,
// linked by Wi-Fi and named "Pixel 8" from the Wi-Fi entry. With no usable transport there is no
// link name, and without a model the name falls back to the serial R5.
TEST(AndroidPhoneRow, TransportsDecideAvailabilityLinkAndName) {
    struct Case {
        const char* name;
        PhoneTransports phone;
        DeviceAvailability availability;
        std::optional<std::string> link;
        std::string shownName;
    };
    const std::string allow = "Allow USB debugging\nTap Allow on the phone's prompt, then Try Again.";
    const Case cases[] = {
        {"USB up",
         {"R5", AdbEntry{.token = "R5", .state = "device", .model = "Pixel 9"}, std::nullopt},
         DeviceAvailability::ready(),
         "USB",
         "Pixel 9"},
        {"USB refused, Wi-Fi up",
         {"R5", AdbEntry{.token = "R5", .state = "unauthorized"},
          AdbEntry{.token = "10.0.0.2:5555", .state = "device", .model = "Pixel 8", .link = AdbLink::wifi}},
         DeviceAvailability::ready(),
         "Wi-Fi",
         "Pixel 8"},
        {"USB refused only",
         {"R5", AdbEntry{.token = "R5", .state = "unauthorized"}, std::nullopt},
         DeviceAvailability::blocked(allow),
         std::nullopt,
         "R5"},
        {"Wi-Fi offline",
         {"R5", std::nullopt,
          AdbEntry{.token = "10.0.0.2:5555", .state = "offline", .model = "Pixel 8", .link = AdbLink::wifi}},
         DeviceAvailability::blocked("The phone reports offline."),
         std::nullopt,
         "Pixel 8"},
        {"no transport",
         {"R5", std::nullopt, std::nullopt},
         DeviceAvailability::blocked("The phone reports offline."),
         std::nullopt,
         "R5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTarget row = androidPhoneRow(c.phone);
        // Identity comes from the phone's serial and not from the transport's token, so the row
        // stays the same one when the phone moves between USB and Wi-Fi.
        EXPECT_EQ(row.id, "android:R5");
        EXPECT_EQ(row.detail, "R5");
        EXPECT_EQ(row.availability, c.availability);
        EXPECT_EQ(row.linkName, c.link);
        EXPECT_EQ(row.name, c.shownName);
    }
}

// The ready iPad comes first despite its family. Among the rest, iPhone 9 precedes iPhone 16
// because the numbers are compared by value; as plain text "16" would sort before "9".
TEST(SimulatorInventoryParser, ReadyFirstThenFamilyThenNamesByNumberValue) {
    using Family = AppleDeviceFamily;
    std::vector<DeviceTarget> rows{
        modeltest::simulatorRow("W", "Apple Watch", DeviceAvailability::stopped(), Family::watch),
        modeltest::simulatorRow("T", "Apple TV", DeviceAvailability::stopped(), Family::appleTV),
        modeltest::simulatorRow("16", "iPhone 16", DeviceAvailability::stopped(), Family::iPhone),
        modeltest::simulatorRow("D", "iPhone Duo", DeviceAvailability::blocked("x"), Family::iPhoneDuo),
        modeltest::simulatorRow("9", "iPhone 9", DeviceAvailability::stopped(), Family::iPhone),
        modeltest::simulatorRow("P", "iPad Air", DeviceAvailability::ready(), Family::iPad),
    };
    std::stable_sort(rows.begin(), rows.end(), SimulatorInventoryParser::simulatorOrder);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"sim:P", "sim:9", "sim:16", "sim:D", "sim:T", "sim:W"}));
}

TEST_F(InventoryReadTest, SimulatorsComeFromTheSimulatorToolsList) {
    // Any other argument line exits with 9, which pins the exact simctl call. The quoted EOF keeps
    // the shell from expanding anything in the JSON.
    writeScript(fake.xcrun, "[ \"$*\" = 'simctl list devices available --json' ] || exit 9\ncat <<'EOF'\n" +
                                simulatorJSON + "\nEOF\n");
    AppleRead read = await(main, reads.readSimulators());
    EXPECT_EQ(read.issue, std::nullopt);
    EXPECT_EQ(read.kinds, DeviceKinds{DeviceKind::simulator});
    // C3 is booted and so comes first. B2 precedes A1 because 9 is less than 16, even though B2 is
    // blocked while it boots and A1 can be started.
    EXPECT_EQ(ids(read.rows), (std::vector<std::string>{"sim:C3", "sim:B2", "sim:A1"}));
    const DeviceTarget& booting = read.rows[1];
    EXPECT_EQ(booting.availability, DeviceAvailability::blocked("The simulator reports Booting."));
    EXPECT_EQ(booting.detail, "iOS 18.2");
    EXPECT_EQ(booting.simulatorDeviceType, "com.apple.CoreSimulator.SimDeviceType.iPhone-9");
    EXPECT_TRUE(read.rows[0].isIPad);
    EXPECT_EQ(read.rows[2].availability, DeviceAvailability::stopped());

    writeScript(fake.xcrun, "echo 'no runtime' >&2\nexit 2\n");
    read = await(main, reads.readSimulators());
    EXPECT_EQ(read.issue, "Simulator inventory failed: xcrun exited 2: no runtime\n");
    // A failed read claims no kind, so its empty rows cannot be taken to mean that there are no
    // simulators.
    EXPECT_TRUE(read.kinds.empty());
    EXPECT_TRUE(read.rows.empty());
    // The Apple read speaks for no kind then, and passes the simulator failure on.
    read = await(main, reads.readApple({}, false));
    // Only the simulator kind drops out: the iPhone part of the read still counts, and the issue
    // text arrives unchanged.
    EXPECT_EQ(read.kinds, DeviceKinds{DeviceKind::iPhone});
    EXPECT_EQ(read.issue, "Simulator inventory failed: xcrun exited 2: no runtime\n");
}

// The testbed's simctl over a device set of the test's own: one booted device, one shut down.
TEST_F(InventoryReadTest, SimulatorsOfTheTestbedDeviceSet) {
    testbed::TestbedHarness testbed;
    // The stopped device is created first but expected second, so the result shows the sort and
    // not the order of creation.
    auto stopped = testbed.create("Testbed Stopped");
    auto booted = testbed.bootNew("Testbed Booted");
    std::string exports;
    for (auto& [name, value] : testbed.environment()) {
        exports += "export " + name + "='" + value + "'\n";
    }
    // The wrapper sets the testbed's environment for this one tool and then becomes the real
    // xcrun, so output and exit status pass straight through. "$@" keeps each argument whole.
    writeScript(fake.xcrun, exports + "exec '" +
                                (testbed::TestbedHarness::developerFolder() / "usr/bin/xcrun").string() +
                                "' \"$@\"\n");
    AppleRead read = await(main, reads.readSimulators());
    EXPECT_EQ(read.issue, std::nullopt);
    ASSERT_EQ(ids(read.rows), (std::vector<std::string>{"sim:" + booted.udid, "sim:" + stopped.udid}));
    EXPECT_EQ(read.rows[0].availability, DeviceAvailability::ready());
    EXPECT_EQ(read.rows[0].name, "Testbed Booted");
    EXPECT_EQ(read.rows[0].detail, "iOS 18.2");
    EXPECT_EQ(read.rows[1].availability, DeviceAvailability::stopped());
}

TEST_F(InventoryReadTest, FullAndroidReadListsRunningEmulatorsPhonesThenStoppedDevices) {
    // One line for each case: a notice to skip, a ready emulator, an offline one, a phone that
    // refused USB debugging, and a phone reached over the network.
    std::string listing = "List of devices attached\n"
                          "* daemon started successfully\n"
                          "emulator-5554 device product:sdk model:sdk_gphone64 transport_id:1\n"
                          "emulator-5556 offline transport_id:2\n"
                          "R5CT unauthorized usb:1-1 transport_id:3\n"
                          "192.168.1.5:5555 device product:p model:Pixel_8 transport_id:4\n\n";
    // The first name ends in a carriage return and a line feed, both of which must be trimmed
    // before it can match an AVD. The network phone is asked for its own serial number, which
    // gives the row id android:1A2B3C.
    adb({{"'devices -l'", "printf '" + listing + "'"},
         {"'-s emulator-5554 shell getprop ro.boot.qemu.avd_name'", "printf 'Pixel_9_API_35\\r\\n'"},
         {"'-s emulator-5556 shell getprop ro.boot.qemu.avd_name'", "exit 1"},
         {"'-s 192.168.1.5:5555 shell getprop ro.serialno'", "echo 1A2B3C"}});
    // The INFO line must not become a device, and the spaces and tab around Tablet_API_34 must go.
    // Pixel_9_API_35 is already running, so it gets no second, stopped row.
    emulatorAVDs(
        "Pixel_9_API_35\\nINFO    | Storing crashdata in: /tmp\\n  Tablet_API_34\\t\\nSmall_Phone\\n");
    AndroidRead read = await(main, reads.readAndroid(false));
    EXPECT_EQ(read.issue, std::nullopt);
    EXPECT_EQ(ids(read.rows),
              (std::vector<std::string>{"avd:Pixel_9_API_35", "avd:emulator-5556", "android:R5CT",
                                        "android:1A2B3C", "avd:Tablet_API_34", "avd:Small_Phone"}));
    // A running emulator is identified by its AVD name but addressed by its adb serial. A stopped
    // one has no serial, so its device id is the AVD name.
    EXPECT_EQ(read.rows[0].deviceID, "emulator-5554");
    EXPECT_EQ(read.rows[0].availability, DeviceAvailability::ready());
    // This emulator could not name itself, so its row id falls back to the serial.
    EXPECT_EQ(read.rows[1].availability, DeviceAvailability::blocked("The emulator is still starting."));
    EXPECT_TRUE(read.rows[2].availability.isBlocked());
    EXPECT_EQ(read.rows[3].linkName, "Wi-Fi");
    EXPECT_EQ(read.rows[3].name, "Pixel 8");
    EXPECT_EQ(read.rows[4], stoppedEmulatorRow("Tablet_API_34"));
    EXPECT_EQ(read.rows[4].deviceID, "Tablet_API_34");

    // An emulator program that fails: the rows read so far stay, with the failure.
    writeScript(fake.emulator, "echo 'no AVD folder' >&2; exit 3\n");
    read = await(main, reads.readAndroid(false));
    // Of the six rows before, the two stopped emulators are missing, since only the emulator
    // program knows of them.
    EXPECT_EQ(read.rows.size(), 4u);
    ASSERT_TRUE(read.issue);
    EXPECT_TRUE(read.issue->starts_with("Emulator inventory failed at " + fake.emulator.string() + ": "))
        << *read.issue;

    // Without the emulator program (never installed) there is simply no stopped emulator to list.
    std::filesystem::remove(fake.emulator);
    read = await(main, reads.readAndroid(false));
    EXPECT_EQ(read.rows.size(), 4u);
    EXPECT_EQ(read.issue, std::nullopt);

    // A failing device list gives nothing at all.
    adb({{"'devices -l'", "echo 'cannot connect to daemon' >&2; exit 1"}});
    read = await(main, reads.readAndroid(false));
    EXPECT_TRUE(read.rows.empty());
    EXPECT_EQ(read.issue, "Android inventory failed: adb exited 1: cannot connect to daemon\n");
}

// The running emulators are asked for their names side by side: here each one's answer waits until
// the other has been asked, which one after the other would only end at the lookup's time limit
// (leaving both rows named by their serials). The rows keep the device list's order.
TEST_F(InventoryReadTest, RunningEmulatorsAreAskedForTheirNamesSideBySide) {
    const std::string asked = (fake.root / "asked-").string();
    auto answer = [&](const std::string& own, const std::string& other, const std::string& name) {
        // Each script leaves its own mark before it waits for the other's. Waiting first would
        // leave both stuck, as neither mark would ever appear.
        return "touch '" + asked + own + "'; while [ ! -e '" + asked + other +
               "' ]; do sleep 0.01; done; echo " + name;
    };
    std::string listing = "List of devices attached\n"
                          "emulator-5554 device transport_id:1\n"
                          "emulator-5556 device transport_id:2\n\n";
    adb({{"'devices -l'", "printf '" + listing + "'"},
         {"'-s emulator-5554 shell getprop ro.boot.qemu.avd_name'", answer("5554", "5556", "First_AVD")},
         {"'-s emulator-5556 shell getprop ro.boot.qemu.avd_name'", answer("5556", "5554", "Second_AVD")}});
    emulatorAVDs("");
    AndroidRead read = await(main, reads.readAndroid(false));
    EXPECT_EQ(read.issue, std::nullopt);
    EXPECT_EQ(ids(read.rows), (std::vector<std::string>{"avd:First_AVD", "avd:Second_AVD"}));
}

// The reads here build on each other through what the one reads object remembers. The first read
// ties emulator-5554 to Pixel_Test, and that name holds while adb keeps listing the serial. A list
// without the serial ends the tie, so the next nameless emulator there is shown by its serial
// beside the stopped Pixel_Test.
TEST_F(InventoryReadTest, AnEmulatorShuttingDownKeepsItsOneRowUntilAdbDropsIt) {
    emulatorAVDs("Pixel_Test\\n");
    auto list = [](const std::string& state) {
        return "printf 'List of devices attached\\nemulator-5554 " + state + " transport_id:1\\n'";
    };
    adb({{"'devices -l'", list("device")},
         {"'-s emulator-5554 shell getprop ro.boot.qemu.avd_name'", "echo Pixel_Test"}});
    EXPECT_EQ(ids(await(main, reads.readAndroid(false)).rows), std::vector<std::string>{"avd:Pixel_Test"});

    // Going down: adb still lists the serial (answering or not) while the guest no longer names it.
    for (std::string state : {"device", "offline"}) {
        adb({{"'devices -l'", list(state)},
             {"'-s emulator-5554 shell getprop ro.boot.qemu.avd_name'", "exit 1"}});
        AndroidRead read = await(main, reads.readAndroid(false));
        // A single row also means that the AVD, which the emulator program still lists, is not
        // shown a second time as stopped.
        EXPECT_EQ(ids(read.rows), std::vector<std::string>{"avd:Pixel_Test"}) << state;
        EXPECT_EQ(read.rows[0].deviceID, "emulator-5554") << state;
    }

    // Gone: the stopped AVD, and a later emulator on that port that cannot name itself is not taken for it.
    adb({{"'devices -l'", "printf 'List of devices attached\\n'"}});
    // The id is the same as before, but the row now stems from the emulator program's list,
    // because adb reports no device.
    EXPECT_EQ(ids(await(main, reads.readAndroid(false)).rows), std::vector<std::string>{"avd:Pixel_Test"});
    adb({{"'devices -l'", list("offline")},
         {"'-s emulator-5554 shell getprop ro.boot.qemu.avd_name'", "exit 1"}});
    EXPECT_EQ(ids(await(main, reads.readAndroid(false)).rows),
              (std::vector<std::string>{"avd:emulator-5554", "avd:Pixel_Test"}));
}

TEST_F(InventoryReadTest, VirtualOnlyReadProbesAnnouncedEmulatorsAndNeverAsksForPhones) {
    // Announced with the higher port first, while the rows are expected with emulator-5554 first.
    fake.announce(5556);
    fake.announce(5554);
    emulatorAVDs("Pixel_9\\nTablet\\n");
    struct Case {
        const char* name;
        std::string state5556;
        std::string name5556;
        std::optional<std::string> issue;
    };
    const std::string longName(101, 'a');
    const Case cases[] = {
        {"both ready", "device", "Tablet", std::nullopt},
        {"not ready", "offline", "Tablet", "A registered emulator did not report a ready ADB state."},
        {"leading dash", "device", "-Tablet", "A registered emulator did not report a valid AVD name."},
        {"too long", "device", longName, "A registered emulator did not report a valid AVD name."},
        {"same AVD twice", "device", "Pixel_9", "Registered emulators report an ambiguous AVD identity."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emulator 5554 answers well in every case, so each failure stems from 5556 alone.
        adb({{"'-s emulator-5554 get-state'", "echo device"},
             {"'-s emulator-5554 shell getprop ro.boot.qemu.avd_name'", "echo Pixel_9"},
             {"'-s emulator-5556 get-state'", "echo " + c.state5556},
             {"'-s emulator-5556 shell getprop ro.boot.qemu.avd_name'", "echo '" + c.name5556 + "'"}});
        AndroidRead read = await(main, reads.readAndroid(true));
        if (c.issue) {
            // One bad emulator fails the whole read: even the healthy Pixel_9 is left out.
            EXPECT_EQ(read.issue, "Emulator inventory failed: " + *c.issue);
            EXPECT_TRUE(read.rows.empty()) << "no stopped devices either";
        } else {
            EXPECT_EQ(read.issue, std::nullopt);
            EXPECT_EQ(ids(read.rows), (std::vector<std::string>{"avd:Pixel_9", "avd:Tablet"}));
            EXPECT_EQ(read.rows[1].deviceID, "emulator-5556");
        }
    }
    // The log spans all five cases, so this one check covers each of those reads.
    EXPECT_EQ(adbLog().find("devices"), std::string::npos);
}

// The real debug bridge, on a server port of its own, with no device attached.
TEST_F(InventoryReadTest, RealDebugBridgeWithoutDevicesListsNoPhones) {
    const std::filesystem::path realAdb = "/usr/lib/android-sdk/platform-tools/adb";
    if (::access(realAdb.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "Debian's adb is not installed";
    }
    // Binding with port 0 makes the system pick a free port, which getsockname then reports. The
    // probe is closed before adb starts, so that the server can listen there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    std::string port = std::to_string(ntohs(address.sin_port));
    ::close(probe);
    // A fresh server also looks for emulators on the local ports from 5555 up, where other tests'
    // stand-in emulators listen; this one looks at none.
    writeScript(fake.adb, "ANDROID_ADB_SERVER_PORT=" + port + " ADB_LOCAL_TRANSPORT_MAX_PORT=5553 exec '" +
                              realAdb.string() + "' \"$@\"\n");
    emulatorAVDs("");
    // Allows twice the default limit of 30 seconds, since the real adb has to start its server
    // first.
    AndroidRead read = await(main, reads.readAndroid(false), 60s);
    EXPECT_EQ(read.issue, std::nullopt);
    EXPECT_TRUE(read.rows.empty());
    // The adb server runs on in the background after a read, so it is stopped here. Going through
    // the wrapper script sends the command to the test's own port and leaves a server on the usual
    // port alone.
    await(main, tools.run(fake.adb, {"kill-server"}, 10s));
}

} // namespace
} // namespace obrisk
