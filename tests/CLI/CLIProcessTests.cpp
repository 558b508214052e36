// obrisk-devices as a person or an agent runs it: a child process against a scripted app on a real
// control socket, judged by its exit status, its two outputs and the calls the app received.

#include "CLI/CLIEntry.h"

#include "CLITestSupport.h"
#include "DeviceControl/Protocol/ControlPeer.h"
#include "DeviceControl/Socket/ControlSocket.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace obrisk::testing {
namespace {

namespace fs = std::filesystem;

const std::string usageText = std::string(CLIEntry::usage) + "\n";

class CLIProcessTests : public ::testing::Test {
protected:
    ProgramRun run(const std::vector<std::string>& arguments, const std::string& input = {},
                   std::map<std::string, std::string> extra = {}) {
        extra.emplace("OBRISK_DEVICES_SOCKET", app.socketPath());
        extra.emplace("OBRISK_DEVICES_APP", "/nonexistent/ObriskDevices");
        extra.emplace("HOME", work.path());
        return runProgram(binary("obrisk-devices"), arguments, childEnvironment(extra), work.path(), input);
    }

    ScriptedApp app;
    TempFolder work;
};

TEST_F(CLIProcessTests, CommandLinesThatDoNotFitExitTwoWithoutCallingTheApp) {
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"fly-away"}, "fly-away is not a tool. obrisk-devices tools lists them.\n"},
        {{"tap", "sim:A", "sim:B"}, usageText},
        {{"shell"}, usageText},
        {{"performance", "launch", "avd:"}, usageText},
        {{"install", "sim:A", "--path", "/tmp/A.app", "--global"}, usageText},
        {{"install", "--global", "extra"}, "Unknown setup argument: extra\n" + usageText},
        {{"install", "--dry-run", "--dry-run"}, "Repeated setup argument: --dry-run\n" + usageText},
        {{"performance", "capture", "sim:A", "--profile", "lean"}, usageText},
        {{"performance", "watch", "sim:A"}, usageText},
    };
    for (const Case& c : cases) {
        ProgramRun result = run(c.words);
        EXPECT_EQ(result.status, 2) << c.words.front();
        EXPECT_EQ(result.err, c.err) << c.words.front();
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(app.calls().empty());
}

TEST_F(CLIProcessTests, WatchAsksTheAppNotTheHelper) {
    const std::string target = "sim:0B8F5C2E-AAAA-4000-8000-00000000000A";
    app.answer(
        "perfprobe",
        JSONValue::object(
            {{"deviceId", target}, {"matches", true}, {"saved", JSONObject{}}, {"live", JSONValue()}}));
    ProgramRun result = run({"performance", "watch", "sim:0b8f5c2e-aaaa-4000-8000-00000000000a", "--once"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(
        JSONValue::parse(result.out), JSONValue::parse(R"({"deviceId":")" + target + R"(","state":"matched",
        "verification":{"deviceId":")" + target + R"(","live":null,"matches":true,"saved":{}}})"));
    EXPECT_EQ(app.calls(), std::vector<std::string>{R"(perfprobe {"action":"verify","deviceId":")" + target +
                                                    R"(","profile":"lean"})"});
}

TEST_F(CLIProcessTests, HelpAndToolsNeedNoApp) {
    for (std::vector<std::string> words : {std::vector<std::string>{}, {"help"}, {"--help"}, {"-h"}}) {
        ProgramRun help = run(words);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, usageText);
    }
    ProgramRun tools = run({"tools"});
    EXPECT_EQ(tools.status, 0);
    EXPECT_TRUE(tools.out.starts_with("device_list\n")) << tools.out;
    EXPECT_EQ(std::count(tools.out.begin(), tools.out.end(), '\n'), 86);
}

TEST_F(CLIProcessTests, ADeviceCallIsWrappedInALeaseWithTheOwnerAndALingeringClose) {
    app.answer("device_open", JSONValue::object({{"open", true}}));
    app.answer("device_tap", JSONValue::object({{"at", JSONValue::object({{"x", 0.5}, {"y", 0.25}})}}));
    app.answer("device_close", JSONValue::object({{"released", true}}));
    ProgramRun tap = run({"tap", "sim:UDID", "--selector.id", "signIn", "--settle"}, {},
                         {{"OBRISK_DEVICES_OWNER", "agent-7"}});
    EXPECT_EQ(tap.status, 0) << tap.err;
    EXPECT_EQ(tap.out, "{\"at\":{\"x\":0.5,\"y\":0.25}}\n");
    EXPECT_EQ(app.calls(),
              (std::vector<std::string>{
                  R"(device_open {"deviceId":"sim:UDID","owner":"agent-7"})",
                  R"(device_tap {"deviceId":"sim:UDID","selector":{"id":"signIn"},"settle":true})",
                  R"(device_close {"deviceId":"sim:UDID","linger":true})",
              }));
}

TEST_F(CLIProcessTests, LeaseFreeToolsAndCallsWithoutADeviceGoStraightThrough) {
    app.answer("device_boot", JSONValue::object({{"booted", true}}));
    app.answer("device_tap", JSONValue::object({}));
    EXPECT_EQ(run({"performance", "launch", "avd:Pixel", "--snapshot", "123"}).status, 0);
    EXPECT_EQ(run({"tap", "--x", "0.5"}).status, 0);
    EXPECT_EQ(app.calls(), (std::vector<std::string>{
                               R"(device_boot {"deviceId":"avd:Pixel","managedOnly":true,"snapshot":"123"})",
                               R"(device_tap {"x":0.5})",
                           }));
}

TEST_F(CLIProcessTests, FailuresExitOneWithTheirLine) {
    app.answer("device_open", {}, {},
               ControlError::notGranted("The person hasn't allowed agent control of Phone."));
    ProgramRun refused = run({"tap", "sim:A"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "notGranted: The person hasn't allowed agent control of Phone.\n");
    EXPECT_EQ(app.calls().size(), 1u); // no tap, no close after a refused open

    // A check that answers no prints its whole result and still fails.
    app.answer("perfprobe", JSONValue::object({{"matches", false}, {"profile", "lean"}}));
    ProgramRun verify = run({"performance", "verify", "sim:A", "--profile", "lean"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out, "{\"matches\":false,\"profile\":\"lean\"}\n");
    ASSERT_FALSE(app.calls().empty());
    EXPECT_EQ(app.calls().back(), R"(perfprobe {"action":"verify","deviceId":"sim:A","profile":"lean"})");

    // Nobody serves the socket and the app cannot be started (the real one would start headless): the
    // named app is a file that cannot run, which the launcher takes before the app beside the tool.
    std::ofstream(work / "no-app") << "not a program\n";
    ProgramRun unreachable =
        run({"list"}, {},
            {{"OBRISK_DEVICES_SOCKET", work / "nobody.sock"}, {"OBRISK_DEVICES_APP", work / "no-app"}});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.err, "Obrisk Devices isn't running and couldn't be started.\n");
}

TEST_F(CLIProcessTests, ScreenshotsLandInTheWorkingFolderUnderTheirFormatsName) {
    app.answer("device_open", JSONValue::object({}));
    app.answer("device_close", JSONValue::object({}));
    app.answer("device_screenshot", JSONValue::object({{"format", "jpeg"}, {"bytes", 3}}), "JPG");
    ProgramRun shot = run({"screenshot", "sim:A", "--out", "7"});
    EXPECT_EQ(shot.status, 0) << shot.err;
    EXPECT_EQ(shot.out, "obrisk-screenshot.jpg\n");
    std::ifstream file(work / "obrisk-screenshot.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "JPG");
}

// Both members' pictures come in one binary part, iOS first: the file holds them as they came, and
// its name is all that is printed, as for any picture.
TEST_F(CLIProcessTests, APairCallsPicturesGoToOneFileWhoseNameIsPrinted) {
    const JSONValue both = JSONValue::parse(
        R"({"method":"device_screenshot","ok":true,)"
        R"("ios":{"deviceId":"sim:A","result":{"format":"png"},"binary":{"offset":0,"length":3}},)"
        R"("android":{"deviceId":"avd:B","result":{"format":"png"},"binary":{"offset":3,"length":4}}})");
    app.answer("device_pair_call", both, "IOSDROI");
    ProgramRun shot =
        run({"pair-call", "--method", "device_screenshot", "--params.format", "png", "--out", "both.bin"});
    EXPECT_EQ(shot.status, 0) << shot.err;
    EXPECT_EQ(shot.out, "both.bin\n");
    std::ifstream file(work / "both.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "IOSDROI");
    EXPECT_EQ(app.calls(), (std::vector<std::string>{
                               R"(device_pair_call {"method":"device_screenshot","params":{"format":"png"}})",
                           }));

    // One member failed: the other's picture goes to the default file, named by the answer's own
    // format, which a pair's answer does not have.
    const JSONValue one = JSONValue::parse(
        R"({"method":"device_screenshot","ok":false,)"
        R"("ios":{"deviceId":"sim:A","error":{"code":-32002,"message":"No picture."}},)"
        R"("android":{"deviceId":"avd:B","result":{"format":"png"},"binary":{"offset":0,"length":4}}})");
    app.answer("device_pair_call", one, "DROI");
    ProgramRun half = run({"pair-call", "--method", "device_screenshot"});
    EXPECT_EQ(half.status, 0) << half.err;
    EXPECT_EQ(half.out, "obrisk-screenshot.jpg\n");

    // Without pictures the answer is the only line.
    const JSONValue taps =
        JSONValue::parse(R"({"method":"device_tap","ok":true,"ios":{"deviceId":"sim:A","result":{}},)"
                         R"("android":{"deviceId":"avd:B","result":{}}})");
    app.answer("device_pair_call", taps);
    ProgramRun tapped = run({"pair-call", "--method", "device_tap", "--params.x", "0.5"});
    EXPECT_EQ(tapped.out, taps.encoded() + "\n");
}

TEST_F(CLIProcessTests, LeaseSessionPrintsTheLeaseThenServesItsInput) {
    app.answer("device_lease", JSONValue::object({{"deviceId", "sim:P"}, {"pool", "ios"}}));
    app.answer("device_snapshot", JSONValue::object({{"text", "s1e1 button \"OK\""}}));
    app.answer("device_release", JSONValue::object({{"released", true}}));
    ProgramRun lease = run({"lease", "ios", "--profile", "lean"}, "snapshot --format text\n");
    EXPECT_EQ(lease.status, 0) << lease.err;
    EXPECT_EQ(lease.out, "{\"deviceId\":\"sim:P\",\"pool\":\"ios\"}\ns1e1 button \"OK\"\n");
    EXPECT_EQ(app.calls(), (std::vector<std::string>{
                               R"(device_lease {"platform":"ios","profile":"lean"})",
                               R"(device_snapshot {"deviceId":"sim:P","format":"text"})",
                               R"(device_release {"deviceId":"sim:P"})",
                           }));

    app.answer("device_lease", JSONValue::object({{"pool", "ios"}}));
    ProgramRun noDevice = run({"lease", "ios"});
    EXPECT_EQ(noDevice.status, 1);
    EXPECT_EQ(noDevice.err, "Lease response has no deviceId.\n");
}

TEST_F(CLIProcessTests, ShellOpensWithoutAnOwnerAndEndsOnClose) {
    app.answer("device_open", JSONValue::object({}));
    app.answer("device_close", JSONValue::object({{"released", true}}));
    app.answer("device_tap", JSONValue::object({}));
    ProgramRun shell = run({"shell", "sim:A"}, "close\ntap\n");
    EXPECT_EQ(shell.status, 0) << shell.err;
    EXPECT_EQ(app.calls(), (std::vector<std::string>{
                               R"(device_open {"deviceId":"sim:A"})",
                               R"(device_close {"deviceId":"sim:A"})",
                           }));
}

// With nothing answering on the socket, the tool starts the app headless and talks to it.
TEST_F(CLIProcessTests, AnAppIsStartedWhenNoneAnswers) {
    const std::string socket = work / "started.sock";
    ProgramRun started =
        run({"list"}, {},
            {{"OBRISK_DEVICES_SOCKET", socket}, {"OBRISK_DEVICES_APP", binary("control_test_app")}});
    // The stand-in app knows no tools, so the call itself fails, but it fails at the app.
    EXPECT_EQ(started.status, 1);
    EXPECT_EQ(started.err, "unknownMethod: device_list is not a tool.\n");
    int descriptor = ControlSocket::connect(socket);
    ASSERT_GE(descriptor, 0);
    auto peer = ControlPeer::of(descriptor);
    ::close(descriptor);
    ASSERT_TRUE(peer);
    EXPECT_EQ(fs::path(peer->executable).filename(), "control_test_app");
    ::kill(peer->pid, SIGTERM);
}

// perfprobe subcommands run the helper beside the real executable, with the terminal's streams.
TEST_F(CLIProcessTests, HelperSubcommandsHandOffToPerfprobeBesideTheTool) {
    // A copy of the tool in a folder of its own (hard-linked where the file system allows).
    const fs::path folder = fs::path(work.path()) / "bin";
    fs::create_directories(folder);
    std::error_code error;
    fs::create_hard_link(binary("obrisk-devices"), folder / "obrisk-devices", error);
    if (error) {
        fs::copy_file(binary("obrisk-devices"), folder / "obrisk-devices");
    }
    const std::string tool = (folder / "obrisk-devices").string();
    auto runHere = [&](const std::vector<std::string>& words, const std::string& input) {
        return runProgram(tool, words, childEnvironment({{"OBRISK_DEVICES_SOCKET", app.socketPath()}}),
                          work.path(), input);
    };

    ProgramRun missing = runHere({"performance", "features"}, {});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "The perfprobe helper is missing from this Obrisk build.\n");

    {
        std::ofstream helper(folder / "perfprobe");
        helper << "#!/bin/sh\nprintf '%s|' \"$@\"\nread line\necho \"in:$line\"\nexit 7\n";
    }
    fs::permissions(folder / "perfprobe", fs::perms::owner_all);
    ProgramRun doctor = runHere({"doctor", "android", "-"}, "{\"sdk\":\"/x\"}\n");
    EXPECT_EQ(doctor.status, 7);
    EXPECT_EQ(doctor.out, "android-doctor|in:{\"sdk\":\"/x\"}\n");
    ProgramRun preset = runHere({"performance", "preset", "lean", "push"}, {});
    EXPECT_EQ(preset.out, "preset|lean|push|in:\n");
    EXPECT_TRUE(app.calls().empty());
}

} // namespace
} // namespace obrisk::testing
