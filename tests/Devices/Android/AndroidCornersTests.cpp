// The corner care against a scripted bridge: what it sends a phone and an emulator, the identity
// checks around every write, the records it keeps when something fails, and a value with a quote
// in it reaching a real shell as its own text.

#include "BoundedWait.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Corners/AndroidCorners.h"
#include "Devices/Common/Tools.h"
#include "FakeBridge.h"
#include "RunStep.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/RecentLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

const std::string identity = "adb emu avd name";
const std::string dumpLine = "dumpsys display";
const std::string displayDump =
    "Logical Displays:\n  Display 0:\n    mDisplayInfo=DisplayInfo{real 1000 x 2000, "
    "RoundedCorner{position=TopLeft, radius=120}}\n";

struct CornerCare : ::testing::Test {
    testing::FakeBridge bridge;
    Tools tools{bridge.paths()};
    AdbRoutes routes;
    ExecutorPool pool{2};
    PrivateFolder root{"corners-root"};
    bool present = true;

    std::shared_ptr<AndroidCorners> corners(bool isEmulator) {
        bridge.scripted();
        return std::make_shared<AndroidCorners>(
            pool.executor(),
            AndroidCorners::Parts{
                .shell = AndroidShell("emulator-5554", tools, routes),
                .isEmulator = isEmulator,
                .root = root.path(),
                .emulatorPresent = [this]() -> boost::asio::awaitable<bool> { co_return present; }});
    }
    fs::path journal() const { return root.path() / "Devices/corners/4c65616e.json"; }
    fs::path overlayRecord() const { return root.path() / "Devices/corners/4c65616e.overlay.json"; }
    void write(const fs::path& file, const std::string& text) const {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    void answerName(const std::string& name) { bridge.reply(identity, {.out = name + "\r\nOK\r\n"}); }
    std::vector<std::string> sentWithout(const std::string& dropped) const {
        std::vector<std::string> kept;
        for (const std::string& line : bridge.sent()) {
            if (line != dropped) {
                kept.push_back(line);
            }
        }
        return kept;
    }
};

TEST_F(CornerCare, APhoneIsOnlyInspectedAndRestoringSendsNothing) {
    auto care = corners(false);
    bridge.reply(dumpLine, {.out = displayDump});
    EXPECT_EQ(testing::runStep(care->recoverAndInspect()), std::nullopt);
    EXPECT_EQ(testing::runStep(care->radiusFraction()), 0.12);
    EXPECT_EQ(testing::runStep(care->restore()), std::nullopt);
    EXPECT_EQ(bridge.sent(), std::vector<std::string>{dumpLine});
}

TEST_F(CornerCare, AnEmulatorWithoutRecordsIsIdentifiedAndInspected) {
    auto care = corners(true);
    bridge.reply(identity, {.out = "Lean\r\n", .once = true}); // a name without OK: unknown
    answerName("Lean");
    bridge.reply(dumpLine, {.out = displayDump});
    EXPECT_EQ(testing::runStep(care->recoverAndInspect()),
              "The emulator's actual AVD name is unknown; corner settings are unchanged.");
    EXPECT_EQ(testing::runStep(care->radiusFraction()), std::nullopt);
    const auto start = Clock::live().wallNow();
    keepRecentLogs(true);
    EXPECT_EQ(testing::runStep(care->recoverAndInspect()), std::nullopt) << "the next call asks again";
    keepRecentLogs(false);
    EXPECT_EQ(bridge.sent(), (std::vector<std::string>{identity, identity, dumpLine}));
    const std::string inspected =
        "Native display corner geometry inspected. Saved corner recovery, if present, is confirmed.";
    EXPECT_EQ(testing::runStep(care->status()), inspected);

    // The corners keep to a subsystem of their own in the log.
    const auto logged = RecentLog::process().since(start);
    const auto line = std::find_if(logged.begin(), logged.end(),
                                   [&](const RecentLogEntry& entry) { return entry.message == inspected; });
    ASSERT_NE(line, logged.end());
    EXPECT_EQ(line->subsystem, "com.obrisk.devices");
    EXPECT_EQ(line->category, "connection");
}

TEST_F(CornerCare, ASavedValueIsPutBackBetweenIdentityChecksThenTheOverlays) {
    auto care = corners(true);
    write(journal(), R"({"avd":"Lean","original":{"value":{"_0":"a'b"}}})");
    write(
        overlayRecord(),
        R"({"avd":"Lean","packages":["com.android.internal.emulation.one","com.android.internal.emulation.two"]})");
    answerName("Lean");
    // The put runs in a real shell; its `settings` stand-in notes the words it got.
    bridge.file("settings", "#!/bin/sh\nprintf '%s\\n' \"$@\" > settings.args\n");
    fs::permissions(bridge.path("settings"), fs::perms::owner_all);
    bridge.reply("settings put secure sysui_rounded_size ",
                 {.prefix = true, .run = "exec /bin/sh -c \"$1\"\n"});
    bridge.reply("settings list secure", {.out = "a=1\nsysui_rounded_size=a'b\n"});
    bridge.reply("cmd overlay list", {.out = "android\n[x] com.android.internal.emulation.one\n  [x] "
                                             "com.android.internal.emulation.two\n"});
    bridge.reply(dumpLine, {.out = displayDump});

    EXPECT_EQ(testing::runStep(care->recoverAndInspect()), std::nullopt);
    const std::string put = "settings put secure sysui_rounded_size 'a'\\''b'";
    EXPECT_EQ(bridge.sent(), (std::vector<std::string>{
                                 identity, identity, put, "settings list secure", identity, identity,
                                 "cmd overlay enable --user 0 'com.android.internal.emulation.one'", identity,
                                 "cmd overlay enable --user 0 'com.android.internal.emulation.two'",
                                 "cmd overlay list", identity, dumpLine}));
    EXPECT_EQ(bridge.read("settings.args"), "put\nsecure\nsysui_rounded_size\na'b\n");
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_FALSE(fs::exists(overlayRecord()));
    EXPECT_EQ(testing::runStep(care->radiusFraction()), 0.12);
}

TEST_F(CornerCare, NothingIsWrittenOnceTheSerialAnswersForAnotherAVD) {
    auto care = corners(true);
    write(journal(), R"({"avd":"Lean","original":{"absent":{}}})");
    bridge.reply(identity, {.out = "Lean\r\nOK\r\n", .once = true});
    answerName("Other");
    std::optional<std::string> text = testing::runStep(care->recoverAndInspect());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Rounded corner recovery or inspection could not be completed: " +
                         std::string(AndroidCorners::identityText));
    EXPECT_EQ(bridge.sent(), (std::vector<std::string>{identity, identity}));
    EXPECT_TRUE(fs::exists(journal()));
    EXPECT_EQ(testing::runStep(care->radiusFraction()), std::nullopt);
}

TEST_F(CornerCare, RecordsThatDoNotMatchSendNoCommandAndStay) {
    auto care = corners(true);
    answerName("Lean");
    write(journal(), R"({"avd":"Other","original":{"absent":{}}})");
    std::optional<std::string> text = testing::runStep(care->recoverAndInspect());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("isn't in the correct format"), std::string::npos) << *text;
    fs::remove(journal());

    write(overlayRecord(), R"({"avd":"Lean","packages":["com.android.internal.emulation.example-1"]})");
    text = testing::runStep(care->recoverAndInspect());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Rounded corner recovery or inspection could not be completed: " +
                         std::string(CornerOverlay::mismatchText));
    EXPECT_EQ(sentWithout(identity), std::vector<std::string>{}) << "no command but the identity";
    EXPECT_TRUE(fs::exists(overlayRecord()));

    // An overlay Android does not show as on keeps its record.
    write(overlayRecord(), R"({"avd":"Lean","packages":["com.android.internal.emulation.one"]})");
    bridge.reply("cmd overlay list", {.out = "android\n[ ] com.android.internal.emulation.one\n"});
    text = testing::runStep(care->restore());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Android's original rounded corner setting could not be restored: " +
                         std::string(CornerOverlay::unconfirmedText));
    EXPECT_TRUE(fs::exists(overlayRecord()));
}

TEST_F(CornerCare, ARestoreWithTheEmulatorGoneIsDeferredAndKeepsItsFiles) {
    auto care = corners(true);
    answerName("Lean");
    bridge.reply(dumpLine, {.out = displayDump});
    ASSERT_EQ(testing::runStep(care->recoverAndInspect()), std::nullopt);
    write(journal(), R"({"avd":"Lean","original":{"value":{"_0":"25"}}})");
    bridge.reply("settings list secure", {.out = "sysui_rounded_size=30\n"});
    present = false;
    EXPECT_EQ(testing::runStep(care->restore()), std::nullopt);
    EXPECT_EQ(
        testing::runStep(care->status()),
        "Emulator is confirmed absent. Corner restoration is deferred to its AVD journal until its next "
        "connection.");
    EXPECT_TRUE(fs::exists(journal()));
    present = true;
    std::optional<std::string> text = testing::runStep(care->restore());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("Android's original rounded corner setting could not be restored: ", 0), 0u)
        << *text;
}

TEST_F(CornerCare, ACallWhileAnotherRunsIsRefusedAtOnce) {
    auto care = corners(false);
    // The first call's reading is held until the test has made its other calls.
    bridge.reply(dumpLine, {.out = displayDump,
                            .run = ": > reading; while [ ! -e release ]; do sleep 0.01; done; "
                                   "printf 'Logical Displays:\\n'\n"});
    auto first = boost::asio::co_spawn(pool.executor(), care->recoverAndInspect(), boost::asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(bridge.path("reading")); }));
    EXPECT_EQ(testing::runStep(care->recoverAndInspect()), std::string(AndroidCorners::busyText));
    EXPECT_EQ(testing::runStep(care->restore()), std::string(AndroidCorners::busyText));
    bridge.file("release", "");
    EXPECT_EQ(testing::settled(std::move(first), "the first call"), std::nullopt);
    EXPECT_EQ(testing::runStep(care->restore()), std::nullopt);
}

} // namespace
} // namespace obrisk
