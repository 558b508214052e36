// The Android controller's app operations against the testbed Android device through the real
// debug bridge: a package installed, launched through its launcher activity, stopped, granted a
// permission and removed; links opened; files pushed and pulled where the bridge may write, and
// into an app that cannot be entered (its external files folder), with what the device holds read
// back from it.

#include "AdbdBridge.h"
#include "ApkManifest.h"
#include "App/Android/AndroidAppCalls.h"
#include "App/Android/AndroidHelper.h"
#include "App/Android/AndroidShell.h"
#include "App/Android/ControllerWork.h"
#include "App/Model/Tools.h"
#include "BoundedWait.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "Runtime/Paths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;

// Drives the app and file calls on one testbed device and checks them from two sides: outcome
// turns a coroutine's end into text to compare, and status and read ask the device itself through
// separate adb commands. Each test builds its own rig and walks one sequence in which later steps
// rest on what earlier ones left on the device or on disk. The members of the rig depend on those
// declared above them, so their order is part of the setup: the adb script needs the device's
// environment and the scratch folder, and the helper needs the tools, routes, clock and running
// loop.
struct AppRig {
    // The process id keeps test processes running side by side from naming their devices alike.
    // Two rigs alive at once in one process would share the name.
    AdbdHarness device{"TBAPP" + std::to_string(::getpid())};
    PrivateFolder scratch{"app-calls"};
    Tools tools{ToolPaths({{"OBRISK_ADB", bridgeScript(device, scratch.path()).string()}}, scratch.path())};
    AdbRoutes routes;
    AndroidShell shell{device.token(), tools, routes};
    // Destroyed after helper and apps, which are declared below it. Its destructor joins the
    // thread once io has run out of work, so work still pending there would hold up the end of the
    // test.
    BridgeLoop loop;
    VirtualClock clock;
    ControllerWork work{clock};
    // The options hold plain pointers to tools, routes and clock, and apps gets a reference to the
    // helper, so this member has to stay between them in the order.
    std::shared_ptr<AndroidHelper> helper = std::make_shared<AndroidHelper>(
        loop.io.get_executor(),
        AndroidHelper::Options{
            .serial = device.token(), .tools = &tools, .routes = &routes, .clock = &clock});
    AndroidAppCalls apps{work, shell, *helper};

    // Blocks the test thread while the task runs on the loop's thread. The task may be an
    // awaitable or a callable returning one; the lambdas in the tests capture locals by reference,
    // which holds because the test waits here for the result.
    template <class Task>
    auto run(Task task) {
        return obrisk::testing::settled(
            boost::asio::co_spawn(loop.io, std::move(task), boost::asio::use_future), "the device's answer",
            120s);
    }
    // "ok", or the error as "<kind>: <reason>".
    template <class Task>
    std::string outcome(Task task) {
        // Only a ControlError becomes text. Any other exception passes through and fails the test
        // instead of being compared.
        try {
            run(std::move(task));
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        }
        return "ok";
    }
    int status(const std::string& line) { return device.adb({"-s", device.token(), "shell", line}).status; }
    std::string read(const std::string& line) {
        return device.adb({"-s", device.token(), "shell", line}).out;
    }
    // The unnamed stream is destroyed at the end of its statement, so the bytes are written out
    // and the file closed before the path is handed on.
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        std::ofstream(scratch.path() / name, std::ios::binary) << bytes;
        return scratch.path() / name;
    }
};

// A file that cannot be opened gives an empty string, not an error.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

TEST(AndroidAppCallsTestbed, APackageIsInstalledLaunchedStoppedAndRemoved) {
    AppRig rig;
    const std::string package = "local.example.demo";
    auto apk = rig.file("Demo.apk", makeApk({package, "7", "1.2", "Demo App"}));
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.install(apk); }), "ok");
    // The -3 flag limits the list to third-party packages, leaving out the system's own.
    EXPECT_NE(rig.read("pm list packages -3").find("package:" + package), std::string::npos);

    EXPECT_EQ(rig.outcome([&]() { return rig.apps.launch(package, {"--ez", "demo", "true"}); }), "ok");
    // pidof exits with 0 only when it finds a process, so the status alone tells running from
    // stopped.
    EXPECT_EQ(rig.status("pidof " + package), 0);
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.setPermission("Camera", package, true); }), "ok");
    // Only the first seven characters, "failed:", are compared, so the kind is fixed while the
    // reason may be worded in any way.
    EXPECT_EQ(
        rig.outcome([&]() { return rig.apps.setPermission("Camera", "com.absent", true); }).substr(0, 7),
        "failed:");
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.terminate(package); }), "ok");
    EXPECT_NE(rig.status("pidof " + package), 0);
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.launch("com.absent", {}); }),
              "notFound: com.absent has nothing to launch on this device.");

    EXPECT_EQ(rig.outcome([&]() { return rig.apps.openURL("https://example.org/page"); }), "ok");
    EXPECT_NE(rig.outcome([&]() { return rig.apps.openURL("nowhere://page"); }), "ok");

    EXPECT_EQ(rig.outcome([&]() { return rig.apps.uninstall(package); }), "ok");
    EXPECT_EQ(rig.read("pm list packages -3").find("package:" + package), std::string::npos);
    // The package is already gone, so this second removal must carry the device's own failure line
    // as its reason.
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.uninstall(package); }),
              "failed: Failure [DELETE_FAILED_INTERNAL_ERROR]");
}

TEST(AndroidAppCallsTestbed, FilesGoInAndOutWhereTheBridgeMayWriteAndIntoAnAppsExternalFiles) {
    AppRig rig;
    auto local = rig.file("note.txt", "a note\nwith two lines\n");
    EXPECT_EQ(
        rig.outcome([&]() { return rig.apps.pushFile(local, std::nullopt, "/data/local/tmp/note.txt"); }),
        "ok");
    EXPECT_EQ(rig.read("cat /data/local/tmp/note.txt"), "a note\nwith two lines\n");
    // Only names the path. The first pull needs nothing to be there, and the file it creates is
    // what makes the second pull fail.
    auto back = rig.scratch.path() / "back.txt";
    EXPECT_EQ(
        rig.outcome([&]() { return rig.apps.pullFile(std::nullopt, "/data/local/tmp/note.txt", back); }),
        "ok");
    EXPECT_EQ(contents(back), "a note\nwith two lines\n");
    // What is at the local path is never replaced.
    EXPECT_EQ(
        rig.outcome([&]() { return rig.apps.pullFile(std::nullopt, "/data/local/tmp/note.txt", back); }),
        "failed: " + back.string() + " already exists.");
    // A failed pull must also leave no empty or partial file behind, which the check after it
    // looks for.
    EXPECT_EQ(rig.outcome([&]() {
                     return rig.apps.pullFile(std::nullopt, "/data/local/tmp/gone.txt",
                                              rig.scratch.path() / "gone.txt");
                 })
                  .substr(0, 7),
              "failed:");
    EXPECT_FALSE(std::filesystem::exists(rig.scratch.path() / "gone.txt"));

    // The notes app cannot be entered (a release build): its external files folder takes the file.
    EXPECT_FALSE(rig.run(rig.apps.canEnter("local.obrisk.testbed.notes")));
    // With an app named, the path is relative: docs/n.txt lands under the app's files folder on
    // /sdcard, and the test never creates docs itself.
    EXPECT_EQ(
        rig.outcome([&]() { return rig.apps.pushFile(local, "local.obrisk.testbed.notes", "docs/n.txt"); }),
        "ok");
    EXPECT_EQ(rig.read("cat /sdcard/Android/data/local.obrisk.testbed.notes/files/docs/n.txt"),
              "a note\nwith two lines\n");
}

} // namespace
} // namespace obrisk::testbed
