// The set-up guide: reading the app in front, classifying its package listing, the guarded device
// commands (a path with shell syntax never reaches a further command), and the texts to paste.

#include "App/Panels/Network/AppGuide.h"

#include "Runtime/Actor.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace obrisk {
namespace {

// The match rests on the shape of a word, a dotted package name followed by a slash, and not on
// the key before it: the shell's error text and a bare "/// com.example.shop/.Main" both yield
// com.example.shop. A word that fails the shape is skipped and the search goes on, so
// "com.exa-mple.shop/.Main" is passed over and org.ok.app is returned. A name without a dot, such
// as "nodots", gives no package.
TEST(AppGuide, ReadsThePackageOfTheResumedActivity) {
    const struct {
        const char* output;
        std::optional<std::string> package;
    } cases[] = {
        {"  topResumedActivity=ActivityRecord{5e1 u0 com.example.shop/.MainActivity t12}",
         "com.example.shop"},
        {"mResumedActivity: ActivityRecord{a1 u0 com.example.shop/com.example.shop.Main t3}\n",
         "com.example.shop"},
        {"/system/bin/sh: dumpsys: inaccessible or not found com.example.shop/.Main", "com.example.shop"},
        {"/// com.example.shop/.Main", "com.example.shop"},
        {"{a u0 com.exa-mple.shop/.Main t1} org.ok.app/.Main", "org.ok.app"},
        {"ActivityRecord{a u0 nodots/.Main t1}", std::nullopt},
        {"x\xc2\xa0"
         "com.example.shop/.Main",
         "com.example.shop"}, // a no-break space separates words
        {"com.ex\xc3\xa4mple.shop/.Main", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppGuide::foregroundPackage(c.output), c.package) << c.output;
    }
}

// The extras are a set of single characters added to letters, digits, dot and underscore: the
// hyphen in "com-example" is refused with no extras, while the one in "com.example-1+2" passes
// with "/-=+~". Empty text counts as safe, so a caller that needs a value has to check for
// emptiness itself. Letters and digits mean ASCII ones; a byte above 127 is refused.
TEST(AppGuide, AllowsOnlyPlainCharactersAndTheGivenExtras) {
    const struct {
        const char* text;
        const char* extra;
        bool safe;
    } cases[] = {
        {"com.example_shop2", "", true},
        {"", "", true},
        {"com-example", "", false},
        {"/data/app/~~Xy==/com.example-1+2/base.apk", "/-=+~", true},
        {"/data/app/x y/base.apk", "/-=+~", false},
        {"/data/app/x!/base.apk", "/-=+~", false},
        {"/data/app/x;reboot/base.apk", "/-=+~", false},
        {"/data/app/$(id)/base.apk", "/-=+~", false},
        {"/data/app/`id`/base.apk", "/-=+~", false},
        {"/data/app/a|sh/base.apk", "/-=+~", false},
        {"/data/app/a&b/base.apk", "/-=+~", false},
        {"/data/app/a'b/base.apk", "/-=+~", false},
        {"/data/app/\xc3\xa4/base.apk", "/-=+~", false},
        {"/data/app/\xd9\xa3/base.apk", "/-=+~", false}, // a non-ASCII digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppGuide::isSafe(c.text, c.extra), c.safe) << c.text;
    }
}

// Several listings carry two markers, because one app can bundle more than one library. Flutter
// wins over OkHttp, Expo over React Native, and React Native over OkHttp. Matching is
// case-sensitive, so "OkHttp3" and "LIBFLUTTER.so" count for nothing and the result falls back to
// androidOther, as it does for an empty listing.
TEST(AppGuide, TheFirstMarkerInPriorityOrderDecidesTheStack) {
    const struct {
        const char* listing;
        AppGuide::Stack stack;
    } cases[] = {
        {"lib/arm64-v8a/libflutter.so\nokhttp3/Call.class", AppGuide::Stack::flutter},
        {"lib/libexpo-modules-core.so lib/libreactnative.so", AppGuide::Stack::expo},
        {"assets/app.config\nassets/index.android.bundle", AppGuide::Stack::expo},
        {"lib/libreactnativejni.so", AppGuide::Stack::reactNative},
        {"assets/index.android.bundle\nokhttp3/OkHttpClient.class", AppGuide::Stack::reactNative},
        {"okhttp3/OkHttpClient.class", AppGuide::Stack::okHttp},
        {"OkHttp3/OkHttpClient.class\nlib/LIBFLUTTER.so", AppGuide::Stack::androidOther},
        {"", AppGuide::Stack::androidOther},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppGuide::stackOf(c.listing), c.stack) << c.listing;
    }
}

TEST(AppGuide, SnippetsByStack) {
    // Shared by okHttp and androidOther: an Android app with no recognised marker gets the same
    // text as one where OkHttp was found.
    const std::string okHttp = "debugImplementation(\"local.skarvo:skarvo-network:0.1.0\")\n"
                               "debugImplementation(\"local.skarvo:skarvo-ui:0.1.0\")\n"
                               "releaseImplementation(\"local.skarvo:skarvo-network-noop:0.1.0\")\n"
                               "\n"
                               "val client = OkHttpClient.Builder()\n"
                               "    .installSkarvo(context) { bridgeUrl = \"ws://localhost:8989\" }\n"
                               "    .build()";
    const std::string reactNative =
        "npm install @getskarvo/react-native\n\nSkarvo.start({ desktop: { host: 'localhost' } })";
    EXPECT_EQ(AppGuide({"a.b", AppGuide::Stack::okHttp, {}}).snippet(), okHttp);
    EXPECT_EQ(AppGuide({"a.b", AppGuide::Stack::androidOther, {}}).snippet(), okHttp);
    EXPECT_EQ(AppGuide({"a.b", AppGuide::Stack::reactNative, {}}).snippet(), reactNative);
    EXPECT_EQ(AppGuide({"a.b", AppGuide::Stack::expo, {}}).snippet(), reactNative);
    EXPECT_EQ(AppGuide({"a.b", AppGuide::Stack::flutter, {}}).snippet(), std::nullopt);
    // Without a bridge address there is no simulator text, since both halves of it have to quote
    // that address.
    EXPECT_EQ(AppGuide({"UDID-1", AppGuide::Stack::iOSSimulator, {}}).snippet(), std::nullopt);
    // For a simulator the first field holds the device identifier rather than a package, and it
    // ends up after --device. The address appears twice, in the Swift code and in the command.
    EXPECT_EQ(AppGuide({"UDID-1", AppGuide::Stack::iOSSimulator, "ws://127.0.0.1:28990"}).snippet(),
              "// In an app that already uses Skarvo's iOS SDK:\n"
              "if let url = URL(string: \"ws://127.0.0.1:28990\") {\n"
              "    SkarvoInterceptor.shared.updateConfig { $0.replacing(bridgeURL: .some(url)) }\n"
              "}\n"
              "\n"
              "// Or, with Skarvo's Simulator injection installed:\n"
              "skarvo sim attach <bundle-id> --device UDID-1 --bridge-url ws://127.0.0.1:28990");
    // The bridge address takes part in equality, so a guide whose port alone changed compares as
    // different.
    EXPECT_NE(AppGuide({"UDID-1", AppGuide::Stack::iOSSimulator, "ws://127.0.0.1:1"}),
              AppGuide({"UDID-1", AppGuide::Stack::iOSSimulator, "ws://127.0.0.1:2"}));
}

// A device whose answers the test gives, recording every command.
struct ScriptedDevice {
    // Keyed by the whole command, its arguments joined with "|" as runner() builds it. A command
    // with no entry here fails.
    std::map<std::string, std::string> answers;
    std::vector<std::string> ran;

    // The returned function keeps a pointer to this device, so the device has to outlive every
    // command run through it.
    AppGuide::Runner runner() {
        return [this](std::vector<std::string> arguments) -> boost::asio::awaitable<std::string> {
            std::string command;
            for (const auto& word : arguments) {
                // The separator keeps argument boundaries visible: a path with a space stays one
                // piece between bars instead of looking like two arguments.
                command += (command.empty() ? "" : "|") + word;
            }
            // Recorded before the lookup, so a command that fails is counted too.
            ran.push_back(command);
            const auto found = answers.find(command);
            if (found == answers.end()) {
                throw std::runtime_error("adb: failed");
            }
            co_return found->second;
        };
    }
};

// The pipe to grep sits inside a single argument, with spaces around it, unlike the bare bars that
// separate arguments.
constexpr const char* front = "-s|R58N|shell|dumpsys activity activities | grep -m1 ResumedActivity";
constexpr const char* pmPath = "-s|R58N|shell|pm|path|com.example.shop";

std::optional<AppGuide> detect(ScriptedDevice& device) {
    LoopMainExecutor main;
    std::optional<AppGuide> found;
    bool done = false;
    // The lambda captures nothing and takes its inputs as parameters, which the coroutine frame
    // keeps across suspension. The two references point at locals of detect, which waits for the
    // coroutine below.
    auto run = [](AppGuide::Runner adb, std::optional<AppGuide>& into,
                  bool& finished) -> boost::asio::awaitable<void> {
        into = co_await AppGuide::forForeground("R58N", std::move(adb));
        // Reached only when forForeground returns. An exception escaping it would leave the flag
        // false and fail the expectation below, so it can't pass for an ordinary empty result.
        finished = true;
    };
    spawnDetached(main.executor(), run(device.runner(), found, done), "guide");
    EXPECT_TRUE(main.runUntil([&] { return done; }));
    return found;
}

// The split package comes first and the lines end in "\r\n", yet the scripted unzip command names
// the plain base.apk path. Choosing the wrong line, or keeping the "package:" prefix or the
// carriage return, would produce a command with no answer and so no guide.
TEST(AppGuide, FindsTheGuideForTheAppInFrontThroughThreeCommands) {
    ScriptedDevice device;
    device.answers = {
        {front, "  topResumedActivity=ActivityRecord{5e1 u0 com.example.shop/.MainActivity t12}\n"},
        {pmPath, "package:/data/app/~~a=/com.example.shop-1/split_config.arm64.apk\r\n"
                 "package:/data/app/~~a=/com.example.shop-1/base.apk\r\n"},
        {"-s|R58N|shell|unzip|-l|/data/app/~~a=/com.example.shop-1/base.apk",
         "  88  lib/arm64/libflutter.so\n"},
    };
    EXPECT_EQ(detect(device), (AppGuide{"com.example.shop", AppGuide::Stack::flutter, std::nullopt}));
    EXPECT_EQ(device.ran.size(), 3u);
}

TEST(AppGuide, StopsAtTheFirstFailingStepWithoutFurtherCommands) {
    const struct {
        const char* why;
        // An empty optional here or in the next field makes that command throw, which differs from
        // a command that answers with useless text.
        std::optional<std::string> frontAnswer;
        std::optional<std::string> pathAnswer;
        // One means it ended after the foreground query, two after pm path, three after unzip. The
        // launcher ends at one although its name is a well-formed package. In "an empty path" the
        // first line ends in base.apk but lacks the prefix, and the valid second line is not tried
        // instead.
        std::size_t commands;
    } cases[] = {
        {"the query failed", std::nullopt, std::nullopt, 1},
        {"no package in front", "nothing here", std::nullopt, 1},
        {"the home screen", "{a u0 com.android.launcher3/.Launcher t1}", std::nullopt, 1},
        {"pm path failed", "{a u0 com.example.shop/.Main t1}", std::nullopt, 2},
        {"only split packages", "{a u0 com.example.shop/.Main t1}", "package:/data/app/x/split.apk\n", 2},
        {"an empty path", "{a u0 com.example.shop/.Main t1}", "base.apk\npackage:/data/app/a/base.apk", 2},
        {"a space in the path", "{a u0 com.example.shop/.Main t1}", "package:/data/app/a b/base.apk", 2},
        {"a bang in the path", "{a u0 com.example.shop/.Main t1}", "package:/data/app/a!/base.apk", 2},
        {"a command in the path", "{a u0 com.example.shop/.Main t1}", "package:/data/app/;reboot;/base.apk",
         2},
        {"a substitution in the path", "{a u0 com.example.shop/.Main t1}", "package:/data/$(reboot)/base.apk",
         2},
        {"unzip failed", "{a u0 com.example.shop/.Main t1}", "package:/data/app/a/base.apk", 3},
    };
    for (const auto& c : cases) {
        // A new device for each case, so neither answers nor recorded commands carry over.
        ScriptedDevice device;
        if (c.frontAnswer) {
            device.answers[front] = *c.frontAnswer;
        }
        if (c.pathAnswer) {
            device.answers[pmPath] = *c.pathAnswer;
        }
        EXPECT_EQ(detect(device), std::nullopt) << c.why;
        // The count is what proves a path was refused. No case scripts an answer for unzip, so a
        // bad path that did reach it would also give no guide, but with three commands instead of
        // two.
        EXPECT_EQ(device.ran.size(), c.commands) << c.why;
    }
}

} // namespace
} // namespace obrisk
