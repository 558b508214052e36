/*
 * Runs the testbed's simctl as a child process, by way of the xcrun in the harness's developer
 * folder, and checks the exit statuses and the text that come back. The fixture owns a harness,
 * and GoogleTest builds a new fixture for each test, so devices and settings made in one test
 * don't reach the next. Tests create a device, boot it where they need a running phone, and send
 * further commands by its UDID. Effects are confirmed by a second route where there is one: the
 * device's socket, its log file, its folders on disk or the process table.
 */
#include "DeviceManagement/AppIconService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Platform/PropertyList.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Runtime/JSONValue.h"
#include "TestbedBoot.h"
#include "TestbedFixture.h"
#include "TestbedKnobs.h"
#include "TestbedLaunchd.h"

#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace obrisk::testbed {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one run left behind. After a failed run `out` is empty even if the command had printed
// something, so a test can check a failure's status and error text but not its output.
struct Ran {
    // 0 for success, the command's own exit status for a failure, and -1 when the time ran out, a
    // value no exit status can have.
    int status = 0;
    std::string out, err;
};

struct SimctlFixture : ::testing::Test {
    TestbedHarness harness;

    // Runs one simctl command and turns the runner's exceptions into a plain result, so that a
    // test can expect a failure just as it expects a success. `extra` adds environment variables
    // for this run alone; `timeout` is in seconds.
    Ran simctl(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
               double timeout = 60) {
        // xcrun takes the tool's name first: {"boot", udid} runs as "xcrun simctl boot <udid>".
        args.insert(args.begin(), "simctl");
        ProcessRequest request((TestbedHarness::developerFolder() / "usr/bin/xcrun").string(),
                               std::move(args), timeout, 16 << 20);
        auto environment = harness.environment();
        environment["PATH"] = "/usr/bin:/bin";
        // insert keeps an entry that is already there, so `extra` can add variables but can't
        // replace PATH or one the harness set.
        environment.insert(extra.begin(), extra.end());
        request.environment = environment;
        try {
            ProcessOutput output = SystemProcessRunner().runBlocking(request);
            return {0, output.standardOutput, output.standardError};
        } catch (const DeviceManagementError& error) {
            // A timeout has no exit status to pass on, so it is told apart before status() is
            // read.
            if (error.kind() == DeviceManagementError::Kind::timeout) {
                return {-1, "", "timed out"};
            }
            return {error.status(), "", error.standardError()};
        }
    }

    // Creates an iPhone 14 on iOS 18.2 and answers its UDID, leaving the device shut down. The
    // expectations don't end the test, so after a failed create the answer is an empty string.
    std::string createDevice(const std::string& name = "Phone") {
        Ran created = simctl({"create", name, "com.apple.CoreSimulator.SimDeviceType.iPhone-14",
                              "com.apple.CoreSimulator.SimRuntime.iOS-18-2"});
        EXPECT_EQ(created.status, 0) << created.err;
        // A UDID is 36 characters, 32 hex digits and 4 hyphens, and the line break makes 37; the
        // next line cuts that break off.
        EXPECT_EQ(created.out.size(), 37u);
        return created.out.substr(0, 36);
    }

    std::string booted() {
        std::string udid = createDevice();
        // With -b, bootstatus boots the device if need be and returns once the boot is done, so
        // callers can use the phone straight away.
        Ran boot = simctl({"bootstatus", udid, "-b"});
        EXPECT_EQ(boot.status, 0) << boot.err;
        return udid;
    }

    // The element labels and values of the front app's tree and of SpringBoard's, joined by "|".
    std::string labels(const std::string& udid) {
        auto client = TestbedClient::connect(harness.set().device(udid)->socket());
        std::string all;
        for (std::optional<std::int64_t> pid :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(springBoard(udid))}) {
            SimValue snapshot = client->call(TestbedCalls::AccessibilitySnapshot{pid}).result;
            const SimValue* elements = snapshot.find("elements");
            // A snapshot without elements adds nothing, so callers see a missing label rather than
            // a crash.
            for (std::size_t i = 0; elements && i < elements->asList()->size(); ++i) {
                const SimValue& element = (*elements->asList())[i];
                for (const char* key : {"label", "value"}) {
                    if (const SimValue* text = element.find(key)) {
                        // The closing "|" marks where a text ends: a search for "09:41|" doesn't
                        // match a longer text that merely goes on after 09:41.
                        all += *text->asText() + "|";
                    }
                }
            }
        }
        return all;
    }

    // SpringBoard's process id, read from launchctl's table of pid, status and label, or 0 when no
    // row matches. The heading row falls out by itself, since its third word isn't the label
    // sought.
    std::int64_t springBoard(const std::string& udid) {
        Ran listing = simctl({"spawn", udid, "launchctl", "list"});
        std::istringstream lines(listing.out);
        std::string line;
        std::int64_t found = 0;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string pid, status, label, extra;
            fields >> pid >> status >> label;
            // Labels are compared in lower case, so the spelling "com.apple.SpringBoard" matches
            // too. The cast to unsigned char matters because tolower is undefined for negative
            // values.
            std::transform(label.begin(), label.end(), label.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            // A fourth word means the row isn't a plain three-column entry, so it is passed over.
            if (!(fields >> extra) && label == "com.apple.springboard") {
                found = std::stoll(pid);
            }
        }
        return found;
    }
};

TEST_F(SimctlFixture, DevicesAreCreatedListedBootedAndShutDown) {
    std::string udid = createDevice("Test Phone");
    JSONValue listing = JSONValue::parse(simctl({"list", "devices", "available", "--json"}).out);
    // Devices are grouped under their runtime's identifier, so the new one is looked up under iOS
    // 18.2.
    const JSONValue* devices = (*listing["devices"])["com.apple.CoreSimulator.SimRuntime.iOS-18-2"];
    ASSERT_TRUE(devices && devices->asArray());
    ASSERT_EQ(devices->asArray()->size(), 1u);
    const JSONValue& device = devices->asArray()->front();
    EXPECT_EQ(*device["udid"]->asString(), udid);
    EXPECT_EQ(*device["name"]->asString(), "Test Phone");
    EXPECT_EQ(*device["state"]->asString(), "Shutdown");
    EXPECT_EQ(device["isAvailable"]->asBool(), true);
    EXPECT_EQ(*device["deviceTypeIdentifier"]->asString(), "com.apple.CoreSimulator.SimDeviceType.iPhone-14");

    JSONValue runtimes = JSONValue::parse(simctl({"list", "runtimes", "available", "--json"}).out);
    const JSONValue& first = runtimes["runtimes"]->asArray()->front();
    EXPECT_EQ(*first["identifier"]->asString(), "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
    EXPECT_FALSE(first["supportedDeviceTypes"]->asArray()->empty());

    // 149 answers a command that the device's present state rules out: here shutting down a device
    // that isn't booted, further down booting or erasing one that is.
    EXPECT_EQ(simctl({"shutdown", udid}).status, 149);
    EXPECT_EQ(simctl({"bootstatus", udid, "-b"}).status, 0);
    // The search text has no space after the colon, so this also relies on the listing being
    // written compactly.
    EXPECT_NE(simctl({"list", "devices", "--json"}).out.find("\"state\":\"Booted\""), std::string::npos);
    EXPECT_TRUE(fs::is_directory(TestbedBoot::launchdStoreFolder(udid)));
    Ran again = simctl({"boot", udid});
    EXPECT_EQ(again.status, 149);
    EXPECT_EQ(again.err, "Unable to boot device in current state: Booted\n");
    EXPECT_EQ(simctl({"erase", udid}).status, 149);
    // The same erase that was refused a moment ago works once the device is shut down, so the
    // order of these two lines matters.
    EXPECT_EQ(simctl({"shutdown", udid}).status, 0);
    EXPECT_EQ(simctl({"erase", udid}).status, 0);
    // 148 stands for something simctl can't find: first a well-formed UDID that no device has,
    // then an unknown device type.
    EXPECT_EQ(simctl({"boot", "00000000-0000-4000-8000-000000000000"}).status, 148);
    EXPECT_EQ(simctl({"create", "X", "com.apple.CoreSimulator.SimDeviceType.iPad-9"}).status, 148);
    EXPECT_EQ(simctl({"delete", udid}).status, 0);
    EXPECT_TRUE(harness.set().devices().empty());
    EXPECT_FALSE(fs::exists(TestbedBoot::launchdStoreFolder(udid)))
        << "a deleted device's launchd store goes";
}

// Follows one app from a bare bundle, a folder holding just an Info.plist, through install, launch
// and terminate to uninstall. Each step needs the one before it.
TEST_F(SimctlFixture, AppsInstallLaunchWithRealProcessesAndTerminate) {
    std::string udid = booted();
    PrivateFolder folder("sample-app");
    fs::path bundle = folder.path() / "Sample.app";
    fs::create_directories(bundle);
    writeFileAtomically(bundle / "Info.plist",
                        writeXMLPropertyList(PropertyList::dictionary(
                            {{"CFBundleIdentifier", PropertyList::string("com.example.sample")},
                             {"CFBundleName", PropertyList::string("Sample")},
                             {"CFBundleShortVersionString", PropertyList::string("1.2")}})));
    EXPECT_EQ(simctl({"install", udid, bundle.string()}).status, 0);
    auto apps = parsePropertyList(simctl({"listapps", udid}).out);
    ASSERT_TRUE(apps && apps->isDictionary());
    const PropertyList* sample = apps->find("com.example.sample");
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->find("ApplicationType")->text(), "User");
    EXPECT_EQ(sample->find("CFBundleShortVersionString")->text(), "1.2");
    EXPECT_EQ(apps->find("com.apple.Preferences")->find("ApplicationType")->text(), "System");
    // A system app's bundle carries its home-screen icon where its Info.plist names it, as the app
    // finds icons; an app installed without one has none.
    std::optional<std::string> icon =
        AppIconService::simulatorIcon(apps->find("com.apple.Preferences")->find("Path")->text());
    ASSERT_TRUE(icon) << "no icon in the system app's bundle";
    QImage decoded = QImage::fromData(QByteArray::fromStdString(*icon), "PNG");
    EXPECT_EQ(decoded.size(), QSize(120, 120));
    EXPECT_GT(decoded.pixelColor(60, 60).alpha(), 0) << "the icon is drawn";
    EXPECT_EQ(AppIconService::simulatorIcon(sample->find("Path")->text()), std::nullopt);

    // A variable with the SIMCTL_CHILD_ prefix is meant for the launched app, which gets it
    // without the prefix: SIMCTL_CHILD_FOO=1 shows up in the device's log as FOO=1.
    Ran launched = simctl({"launch", udid, "com.example.sample", "--flag"}, {{"SIMCTL_CHILD_FOO", "1"}});
    ASSERT_EQ(launched.status, 0) << launched.err;
    ASSERT_TRUE(launched.out.starts_with("com.example.sample: "));
    // "com.example.sample: " is 20 characters long, so the process id starts at index 20. stoi
    // stops at the first non-digit, which is why the whole line is then rebuilt and compared.
    int pid = std::stoi(launched.out.substr(20));
    EXPECT_EQ(launched.out, "com.example.sample: " + std::to_string(pid) + "\n");
    // Signal 0 delivers nothing and only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    std::string log = readWholeFile(harness.set().device(udid)->logFile()).value_or("");
    EXPECT_NE(log.find("with arguments --flag, environment FOO=1"), std::string::npos);

    std::string data = simctl({"get_app_container", udid, "com.example.sample", "data"}).out;
    // A failed call leaves the output empty, so this stops the test before a path is built from
    // nothing.
    ASSERT_TRUE(data.ends_with("\n"));
    EXPECT_TRUE(fs::is_directory(data.substr(0, data.size() - 1) + "/Documents"));

    EXPECT_EQ(simctl({"terminate", udid, "com.example.sample"}).status, 0);
    // Nothing is left to terminate the second time. The status, 3, is the same number as the POSIX
    // code in the error text.
    Ran stopped = simctl({"terminate", udid, "com.example.sample"});
    EXPECT_EQ(stopped.status, 3);
    EXPECT_TRUE(stopped.err.starts_with(
        "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=3):\n"));
    EXPECT_EQ(simctl({"get_app_container", udid, "com.example.missing", "data"}).status, 2);
    EXPECT_EQ(simctl({"uninstall", udid, "com.example.sample"}).status, 0);
    EXPECT_FALSE(parsePropertyList(simctl({"listapps", udid}).out)->find("com.example.sample"));
}

TEST_F(SimctlFixture, ConditionsReachThePhone) {
    std::string udid = booted();
    EXPECT_EQ(simctl({"pbcopy", udid}).status, 0); // standard input is empty: an empty pasteboard
    EXPECT_EQ(simctl({"pbpaste", udid}).out, "");
    // The pasteboard keeps a trailing line break.
    {
        // simctl() gives pbcopy no text to read, so the text goes in over the device's socket and
        // comes back through pbpaste.
        auto client = TestbedClient::connect(harness.set().device(udid)->socket());
        client->call(TestbedCalls::SetPasteboard{"two\nlines\n"});
    }
    EXPECT_EQ(simctl({"pbpaste", udid}).out, "two\nlines\n");
    EXPECT_EQ(simctl({"ui", udid, "appearance"}).out, "light\n");
    EXPECT_EQ(simctl({"ui", udid, "appearance", "dark"}).status, 0);
    EXPECT_EQ(simctl({"ui", udid, "appearance"}).out, "dark\n");
    EXPECT_EQ(simctl({"ui", udid, "content_size", "extra-large"}).status, 0);
    EXPECT_EQ(simctl({"ui", udid, "content_size"}).out, "extra-large\n");
    EXPECT_EQ(simctl({"ui", udid, "increase_contrast"}).out, "disabled\n");
    // Nine bars is more than the phone can show; the value is accepted and held to the top of the
    // scale, so the label reads "4 of 4 bars".
    EXPECT_EQ(simctl({"status_bar", udid, "override", "--time", "09:41", "--batteryLevel", "100",
                      "--cellularBars", "9"})
                  .status,
              0);
    EXPECT_NE(labels(udid).find("09:41|"), std::string::npos);
    EXPECT_NE(labels(udid).find("4 of 4 bars"), std::string::npos);
    EXPECT_EQ(simctl({"status_bar", udid, "clear"}).status, 0);
    EXPECT_EQ(labels(udid).find("09:41|"), std::string::npos);

    PrivateFolder folder("push");
    writeFileAtomically(folder.path() / "payload.json",
                        R"({"aps":{"alert":{"body":"There","title":"Hi"}},"id":"7"})");
    Ran pushed =
        simctl({"push", udid, "local.obrisk.testbed.Alerts", (folder.path() / "payload.json").string()});
    EXPECT_EQ(pushed.status, 0) << pushed.err;
    // The alert is shown title first, although the payload names the body first.
    EXPECT_NE(labels(udid).find("Hi, There"), std::string::npos);

    EXPECT_EQ(simctl({"location", udid, "set", "59.33,18.06"}).status, 0);
    EXPECT_EQ(simctl({"location", udid, "clear"}).status, 0);
    EXPECT_EQ(simctl({"privacy", udid, "grant", "photos", "com.apple.mobilenotes"}).status, 0);
    EXPECT_EQ(simctl({"privacy", udid, "reset", "all", "com.apple.mobilenotes"}).status, 0);
    EXPECT_EQ(simctl({"openurl", udid, "https://example.com/page"}).status, 0);
    EXPECT_NE(labels(udid).find("https://example.com/page|"), std::string::npos);
    EXPECT_EQ(simctl({"openurl", udid, "nosuchscheme://x"}).status, 1);
}

TEST_F(SimctlFixture, GuestToolsRunInsideTheDevice) {
    std::string udid = booted();
    EXPECT_GT(springBoard(udid), 0);
    // Each spawn is a process of its own, so the 1 set by the second command and read by the third
    // must be kept by the device, not by the tool.
    EXPECT_EQ(simctl({"spawn", udid, "notifyutil", "-g", "com.apple.coredevice.dtuhidd.active"}).out,
              "com.apple.coredevice.dtuhidd.active 0\n");
    EXPECT_EQ(simctl({"spawn", udid, "notifyutil", "-s", "com.apple.coredevice.dtuhidd.active", "1"}).status,
              0);
    EXPECT_EQ(simctl({"spawn", udid, "notifyutil", "-g", "com.apple.coredevice.dtuhidd.active"}).out,
              "com.apple.coredevice.dtuhidd.active 1\n");
    EXPECT_EQ(simctl({"spawn", udid, "launchctl", "kickstart", "-k", "system/com.apple.backboardd"}).status,
              0);
    // A program of the host runs as if inside the device, its exit status passed on.
    Ran inside = simctl({"spawn", udid, "/bin/sh", "-c", "echo \"$SIMULATOR_UDID $GREETING\"; exit 5"},
                        {{"SIMCTL_CHILD_GREETING", "hello"}});
    EXPECT_EQ(inside.status, 5);
    // The run above exits with 5, which loses its output, so the same echo runs again with a clean
    // exit. A bare cd goes to HOME, and the last pwd shows that this is the device's data folder.
    Ran home =
        simctl({"spawn", udid, "/bin/sh", "-c", "echo \"$SIMULATOR_UDID $GREETING\"; pwd -P; cd; pwd -P"},
               {{"SIMCTL_CHILD_GREETING", "hello"}});
    EXPECT_EQ(home.status, 0) << home.err;
    EXPECT_TRUE(home.out.starts_with(udid + " hello\n")) << home.out;
    EXPECT_TRUE(home.out.ends_with("/" + udid + "/data\n")) << home.out;
    EXPECT_EQ(simctl({"spawn", udid, "/no/such/tool"}).status, 1);

    // Reading a key that isn't set fails with status 1. The same read is made again after the
    // write, where YES prints as 1, and after the delete, where it fails once more.
    EXPECT_EQ(
        simctl({"spawn", udid, "defaults", "read", "com.apple.Accessibility", "ReduceMotionEnabled"}).status,
        1);
    EXPECT_EQ(simctl({"spawn", udid, "defaults", "write", "com.apple.Accessibility", "ReduceMotionEnabled",
                      "-bool", "YES"})
                  .status,
              0);
    EXPECT_EQ(
        simctl({"spawn", udid, "defaults", "read", "com.apple.Accessibility", "ReduceMotionEnabled"}).out,
        "1\n");
    EXPECT_EQ(simctl({"spawn", udid, "defaults", "write", "-g", "AppleLanguages", "-array", "de-DE"}).status,
              0);
    std::string languages = simctl({"spawn", udid, "defaults", "read", "-g", "AppleLanguages"}).out;
    // What a read printed writes back as it was.
    EXPECT_EQ(simctl({"spawn", udid, "defaults", "write", "-g", "AppleLanguages", languages}).status, 0);
    EXPECT_EQ(simctl({"spawn", udid, "defaults", "read", "-g", "AppleLanguages"}).out, languages);
    EXPECT_EQ(simctl({"spawn", udid, "defaults", "delete", "com.apple.Accessibility", "ReduceMotionEnabled"})
                  .status,
              0);
    EXPECT_EQ(
        simctl({"spawn", udid, "defaults", "read", "com.apple.Accessibility", "ReduceMotionEnabled"}).status,
        1);
    // A domain may also be given as a path, and one outside the device must be refused.
    EXPECT_NE(simctl({"spawn", udid, "defaults", "write", "/etc/passwd", "x", "-int", "1"}).status, 0);

    EXPECT_EQ(simctl({"launch", udid, "com.apple.mobilenotes"}).status, 0);
    // The time span is wide enough to take in the whole log, so the predicate alone decides what
    // is shown: entries whose process image lies inside Notes.app.
    std::string show =
        simctl({"spawn", udid, "log", "show", "--style", "ndjson", "--info", "--debug", "--start",
                "2000-01-01 00:00:00", "--end", "2100-01-01 00:00:00", "--predicate",
                "processImagePath BEGINSWITH \"" +
                    (harness.set().device(udid)->data() / "System/Applications/Notes.app/").string() + "\""})
            .out;
    EXPECT_NE(show.find("Launched com.apple.mobilenotes"), std::string::npos);
    EXPECT_EQ(show.find("Device booted"), std::string::npos);
    // ndjson holds one JSON object to a line. After the last line break getline still yields an
    // empty string, which is skipped because it wouldn't parse.
    for (std::istringstream lines(show); !lines.eof();) {
        std::string line;
        std::getline(lines, line);
        if (!line.empty()) {
            JSONValue entry = JSONValue::parse(line);
            EXPECT_TRUE(entry["eventMessage"] && entry["timestamp"] && entry["messageType"]);
        }
    }
    EXPECT_EQ(simctl({"spawn", udid, "nosuchtool"}).status, 1);
}

// Knobs written into the set's folder take effect in simctl processes started afterwards. The
// device is never booted, so the launch failing with 7 also shows that the knob decides the
// result, not the device's state.
TEST_F(SimctlFixture, KnobsMakeCallsFailOrHang) {
    std::string udid = createDevice();
    TestbedKnobs knobs;
    knobs.calls["launch"].status = 7;
    knobs.calls["launch"].standardError = "Launch refused.";
    knobs.calls["boot"].hangSeconds = 30;
    knobs.write(harness.set().folder());
    Ran failed = simctl({"launch", udid, "com.apple.mobilenotes"});
    EXPECT_EQ(failed.status, 7);
    EXPECT_EQ(failed.err, "Launch refused.");
    // The call would hang for 30 seconds but is given 1, so simctl() reports -1.
    EXPECT_EQ(simctl({"boot", udid}, {}, 1).status, -1);
    Ran unknownTool;
    // Built by hand because simctl() would put its own tool name in front. If the run succeeded,
    // the status would stay 0 and the expectation below would fail.
    ProcessRequest request((TestbedHarness::developerFolder() / "usr/bin/xcrun").string(),
                           {"nosuchtool", "-version"}, 10, 1 << 20);
    try {
        SystemProcessRunner().runBlocking(request);
    } catch (const DeviceManagementError& error) {
        unknownTool.status = error.status();
    }
    EXPECT_EQ(unknownTool.status, 72);
}

// Takes one job, com.apple.searchd, through disable, bootout, a refused bootstrap, enable and a
// bootstrap that works. The steps build on each other: the job must be out before it can be
// loaded, and enabled before loading succeeds.
TEST_F(SimctlFixture, TheDevicesLaunchdSwitchesRemovesAndLoadsJobs) {
    PrivateFolder stores("testbed-launchd");
    ::setenv("OBRISK_SIMULATOR_STORE_ROOT", stores.path().c_str(), 1);
    std::string udid = booted();
    ::unsetenv("OBRISK_SIMULATOR_STORE_ROOT");
    const std::string user = "user/" + std::to_string(::geteuid());
    const fs::path job =
        TestbedLaunchd::runtimeRoot() / "System/Library/LaunchDaemons/com.apple.searchd.plist";
    // {"print", "system"} becomes "simctl spawn <udid> launchctl print system".
    auto launchctl = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"spawn", udid, "launchctl"});
        return simctl(std::move(words));
    };
    // The tab before and the line break after make this an exact match at the end of a line, so a
    // longer label that begins the same way doesn't count.
    auto lists = [&](const std::string& domain, const std::string& label) {
        return launchctl({"print", domain}).out.find("\t" + label + "\n") != std::string::npos;
    };
    ASSERT_TRUE(lists("system", "com.apple.searchd"));
    EXPECT_NE(launchctl({"print", "system"}).out.find("\tcreator = launchd_sim["), std::string::npos);

    // Disabling doesn't unload the job, which is why the bootout that follows still finds it to
    // remove.
    EXPECT_EQ(launchctl({"disable", "system/com.apple.searchd"}).status, 0);
    EXPECT_EQ(launchctl({"print-disabled", "system"}).out,
              "disabled services = {\n\t\"com.apple.searchd\" => disabled\n}\n");
    // The user domain is named here, yet the job leaves the system domain, where it was loaded at
    // boot.
    EXPECT_EQ(launchctl({"bootout", user, job.string()}).status, 0);
    EXPECT_FALSE(lists("system", "com.apple.searchd"));
    EXPECT_EQ(launchctl({"bootout", user, job.string()}).status, 5); // already gone
    EXPECT_EQ(launchctl({"bootstrap", user, job.string()}).status, 5); // disabled

    // The runtime's XPC service stays, idle.
    EXPECT_EQ(launchctl({"bootout", "system/com.apple.Safari.History"}).status, 5);
    Ran service = launchctl({"print", "system/com.apple.Safari.History"});
    EXPECT_NE(service.out.find("\ttype = XPCService\n"), std::string::npos) << service.out;
    // 113 means that the domain has no such service, unlike the XPC service above, which can still
    // be printed after its refused bootout.
    EXPECT_EQ(launchctl({"print", "system/com.apple.searchd"}).status, 113);

    EXPECT_EQ(launchctl({"enable", "system/com.apple.searchd"}).status, 0);
    EXPECT_EQ(launchctl({"bootstrap", user, job.string()}).status, 0);
    // Loaded by hand, the job is now listed under the user domain it was given.
    EXPECT_TRUE(lists(user, "com.apple.searchd"));
    // 64 is the conventional exit status for wrong usage, here an unknown subcommand.
    EXPECT_EQ(launchctl({"frobnicate"}).status, 64);
}

} // namespace
} // namespace obrisk::testbed
