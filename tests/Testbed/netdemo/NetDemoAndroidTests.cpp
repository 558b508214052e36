// The network demo app on the testbed Android device, through the real debug bridge: launched before
// any way to the bridge exists, it finds the device's port 8989 once a reverse leads there, says
// hello with its identity and reports the request a tap on its button makes; and the commands the
// app guide runs find the app in front, its package file and that file's OkHttp entries, while a
// package or path with anything but the allowed characters is refused without anything run.

#include "AdbdHarness.h"
#include "BoundedWait.h"
#include "BridgeListener.h"
#include "NetDemoScreen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace obrisk::testbed {
namespace {

namespace fs = std::filesystem;
using obrisk::testing::BridgeListener;
using obrisk::testing::eventually;

constexpr const char* demo = NetDemoProcess::bundleID;

struct NetDemoOnAndroid : ::testing::Test {
    static inline std::unique_ptr<AdbdHarness> device;
    static void SetUpTestSuite() {
        device = std::make_unique<AdbdHarness>("TBNET" + std::to_string(::getpid()));
    }
    static void TearDownTestSuite() { device.reset(); }

    AdbdHarness::Ran shell(const std::string& line) {
        return device->adb({"-s", device->token(), "shell", line});
    }
    AdbdHarness::Ran adb(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-s", device->token()});
        return device->adb(std::move(arguments));
    }
    bool inFront() {
        return shell("dumpsys window").out.find(std::string("mCurrentFocus=Window{1 u0 ") + demo + "/") !=
               std::string::npos;
    }
};

TEST_F(NetDemoOnAndroid, ReportsATappedRequestThroughTheReverseOfPort8989) {
    BridgeListener bridge;
    // Launched first: the app keeps trying the device's port until a reverse leads there.
    ASSERT_EQ(shell(std::string("monkey -p ") + demo + " 1").status, 0);
    ASSERT_TRUE(eventually([&] { return inFront(); }));
    ASSERT_EQ(adb({"reverse", "tcp:8989", "tcp:" + std::to_string(bridge.port())}).status, 0);
    ASSERT_TRUE(bridge.accept()) << "the demo never reached the bridge";

    auto identity = bridge.hello();
    ASSERT_TRUE(identity) << "the first frame is not a runtime's hello";
    EXPECT_EQ(identity->bundleID, demo);
    EXPECT_EQ(identity->appName, "Network Demo");
    EXPECT_EQ(identity->platform, "android");
    EXPECT_EQ(identity->isSimulator, false) << "a phone, not an emulator";
    EXPECT_EQ(identity->deviceModel, "Testbed Phone");

    auto button = netDemoSendButton();
    ASSERT_TRUE(button);
    ASSERT_EQ(shell(fmt::format("input tap {:.0f} {:.0f}", button->x * 1170, button->y * 2532)).status, 0);
    auto record = bridge.request(demo);
    ASSERT_TRUE(record) << "no request frame the relay would store came after the tap";
    EXPECT_EQ(record->method, "GET");
    EXPECT_EQ(record->status, 200);
    EXPECT_TRUE(record->url.starts_with("http://127.0.0.1:")) << record->url;
    EXPECT_NE(record->responseBody.value_or("").find("Hello from the network demo"), std::string::npos);
    EXPECT_FALSE(record->timing.isEmpty());
    EXPECT_TRUE(record->durationMs.has_value());
    EXPECT_FALSE(record->bodyTruncated);

    adb({"reverse", "--remove-all"});
    shell(std::string("am force-stop ") + demo);
}

TEST_F(NetDemoOnAndroid, TheGuidesCommandsFindTheAppInFrontAndItsOkHttpPackage) {
    ASSERT_EQ(shell(std::string("monkey -p ") + demo + " 1").status, 0);
    ASSERT_TRUE(eventually([&] { return inFront(); }));

    const auto resumed = shell("dumpsys activity activities | grep -m1 ResumedActivity");
    ASSERT_EQ(resumed.status, 0);
    EXPECT_EQ(std::count(resumed.out.begin(), resumed.out.end(), '\n'), 1) << resumed.out;
    EXPECT_NE(resumed.out.find(std::string(" ") + demo + "/"), std::string::npos) << resumed.out;

    const auto path = adb({"shell", "pm", "path", demo});
    ASSERT_EQ(path.status, 0);
    ASSERT_TRUE(path.out.starts_with("package:") && path.out.ends_with("base.apk\n")) << path.out;
    const std::string file = path.out.substr(8, path.out.size() - 9);

    const auto listing = adb({"shell", "unzip", "-l", file});
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("okhttp3/OkHttpClient.class"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("classes.dex"), std::string::npos) << listing.out;
    EXPECT_TRUE(listing.out.starts_with("Archive:  " + file + "\n")) << listing.out;
    shell(std::string("am force-stop ") + demo);
}

TEST_F(NetDemoOnAndroid, PackagesAndPathsWithOtherCharactersAreRefusedWithNothingRun) {
    const std::string file = adb({"shell", "pm", "path", demo}).out.substr(8);
    const std::string apk = file.substr(0, file.size() - 1);
    const fs::path ran = device->root() / "data/local/tmp/ran";
    // Real zips under names with refused characters: refused for the name, not for being missing.
    fs::create_directories(device->root() / "data/local/tmp");
    for (const char* name : {"a b.apk", "it's.apk", "x;y.apk", "$(z).apk"}) {
        fs::copy_file(device->root() / apk.substr(1), device->root() / "data/local/tmp" / name,
                      fs::copy_options::overwrite_existing);
    }
    struct Case {
        std::string line;
        int status;
        std::string err;
    };
    const std::string missing = "unzip:  cannot find or open ";
    const std::vector<Case> cases{
        {"pm path '" + std::string(demo) + ";touch /data/local/tmp/ran'", 1, ""},
        {"pm path '" + std::string(demo) + "$(touch /data/local/tmp/ran)'", 1, ""},
        {"pm path \"" + std::string(demo) + " \"", 1, ""},
        {"pm path \"local.obrisk'testbed.network\"", 1, ""},
        {"unzip -l '" + apk + ";touch /data/local/tmp/ran'", 9, missing},
        {"unzip -l '" + apk + "$(touch /data/local/tmp/ran)'", 9, missing},
        {"unzip -l '" + apk + " '", 9, missing},
        {"unzip -l '`touch /data/local/tmp/ran`'", 9, missing},
        {"unzip -l '/data/local/tmp/a b.apk'", 9, missing},
        {"unzip -l \"/data/local/tmp/it's.apk\"", 9, missing},
        {"unzip -l '/data/local/tmp/x;y.apk'", 9, missing},
        {"unzip -l '/data/local/tmp/$(z).apk'", 9, missing},
    };
    for (const auto& [line, status, err] : cases) {
        SCOPED_TRACE(line);
        const auto answer = shell(line);
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.out, "");
        EXPECT_TRUE(answer.err.starts_with(err)) << answer.err;
        EXPECT_FALSE(fs::exists(ran));
    }
    // The same path, plain, is listed: the refusals are the characters'.
    EXPECT_EQ(shell("unzip -l " + apk).status, 0);
}

} // namespace
} // namespace obrisk::testbed
