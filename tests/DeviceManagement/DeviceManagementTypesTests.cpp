#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/ManagedPlatform.h"
#include "DeviceManagement/TextRules.h"
#include "DeviceManagement/ToolPaths.h"
#include "ErrorSupport.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"
#include "Runtime/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using Error = DeviceManagementError;

TEST(DeviceManagementError, DescriptionsReadAsTheUserSeesThem) {
    EXPECT_EQ(Error::commandFailed("/usr/bin/xcrun", 70, "").errorDescription(), "xcrun exited 70: ");
    std::string longError;
    for (int i = 0; i < 1000; ++i) {
        longError += "e\xCC\x81"; // e + combining acute: one character each
    }
    auto description = Error::commandFailed("/usr/bin/xcrun", 1, longError).errorDescription();
    EXPECT_EQ(description.size(), std::string("xcrun exited 1: ").size() + 300 * 3);
    EXPECT_EQ(Error::malformedOutput("simctl").errorDescription(),
              "simctl returned output this app couldn't read.");
    EXPECT_EQ(Error::confirmationMismatch().errorDescription(), Error::cacheChanged().errorDescription());
    EXPECT_NE(Error::confirmationMismatch(), Error::cacheChanged());
    EXPECT_EQ(Error::unsafePath("Unsafe IPA archive entry").errorDescription(),
              "Refused to touch Unsafe IPA archive entry because it isn't where it should be.");
    EXPECT_EQ(Error::inUse("Pixel 8").errorDescription(), "Pixel 8 is running. Shut it down first.");
    EXPECT_STREQ(Error::timeout().what(), "The command timed out.");
}

TEST(DeviceManagementError, WhichFailuresLeaveDeviceWorkUnknown) {
    auto unknown = [](auto error) { return leavesDeviceWorkUnknown(std::make_exception_ptr(error)); };
    EXPECT_TRUE(unknown(Cancelled()));
    EXPECT_TRUE(unknown(std::system_error(EIO, std::generic_category())));
    EXPECT_TRUE(unknown(Error::timeout()));
    EXPECT_TRUE(unknown(Error::outputLimit()));
    EXPECT_TRUE(unknown(Error::commandFailed("/x", 137, "")));
    for (int status : {1, 128}) {
        EXPECT_FALSE(unknown(Error::commandFailed("/x", status, ""))) << status;
    }
    for (auto error : {Error::invalidInput("x"), Error::malformedOutput("x"), Error::unsupported("x"),
                       Error::unsafePath("x"), Error::inUse("x"), Error::confirmationMismatch(),
                       Error::cacheChanged(), Error::busy()}) {
        EXPECT_FALSE(unknown(error)) << error.what();
    }
    EXPECT_FALSE(unknown(std::runtime_error("other")));
}

TEST(ManagedPlatform, CaseAndIdentifierMakeTheIdentity) {
    std::unordered_set<ManagedPlatform> set{ManagedPlatform::iOSSimulator("A"), ManagedPlatform::iPhone("A")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(ManagedPlatform::iOSSimulator("A"), ManagedPlatform::iPhone("A"));
    EXPECT_EQ(ManagedPlatform::android("emulator-5554"), ManagedPlatform::android("emulator-5554"));
}

TEST(CheckedIdentifier, AcceptsDeviceIdentifiersAndRefusesTheRest) {
    for (std::string good :
         std::vector<std::string>{"emulator-5554", "192.168.1.20:5555",
                                  "A1B2C3D4-0000-4000-8000-1234567890AB", "Gerät_1", std::string(512, 'a')}) {
        EXPECT_EQ(checkedIdentifier(good), good);
    }
    for (std::string bad : std::vector<std::string>{"", "-s", "a b", "a/b", "a;b", std::string(513, 'a'),
                                                    std::string("\xFF")}) {
        EXPECT_THROW(checkedIdentifier(bad), DeviceManagementError) << bad;
    }
}

TEST(TextRules, LinesAndTrimming) {
    auto lines = nonEmptyLines("a\r\nb\rc\n\nd\xC2\x85"
                               "e\xE2\x80\xA8"
                               "f\vg\fh");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "c", "d", "e", "f", "g", "h"}));
    EXPECT_EQ(text::trimUnicode(" \tSuccess \xC2\xA0", text::UnicodeSpace::horizontal), "Success");
    EXPECT_EQ(decodeUtf8Lossy("a\xE2\x82z\xC0"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(ToolPaths, SdkFolderAndOverrides) {
    PrivateFolder home("home");
    ToolPaths none({}, home.path());
    EXPECT_EQ(none.sdk(), fs::path("/usr/lib/android-sdk"));
    EXPECT_EQ(none.adb, fs::path("/usr/lib/android-sdk/platform-tools/adb"));
    EXPECT_EQ(none.xcrun, fs::path("/usr/bin/xcrun"));

    EXPECT_EQ(
        ToolPaths({{"ANDROID_HOME", "relative/sdk"}, {"ANDROID_SDK_ROOT", "/opt/root"}}, home.path()).sdk(),
        fs::path("/opt/root"));
    EXPECT_EQ(ToolPaths({{"ANDROID_HOME", "~/sdk"}}, home.path()).sdk(), fs::path("/usr/lib/android-sdk"));
    EXPECT_EQ(ToolPaths({{"ANDROID_HOME", "/opt/sdk"}, {"ANDROID_SDK_ROOT", "/opt/root"}}, home.path()).adb,
              fs::path("/opt/sdk/platform-tools/adb"));
    ensureFolder(home.path() / "Android" / "Sdk");
    EXPECT_EQ(ToolPaths({}, home.path()).sdk(), home.path() / "Android" / "Sdk");

    MemorySettings settings;
    settings.setValue("adbPath", std::string("/from/settings/adb"));
    ToolPaths overridden({{"OBRISK_ADB", "/from/env/adb"},
                          {"OBRISK_XCRUN", "/testbed/xcrun"},
                          {"OBRISK_DEVELOPER_DIR", "/testbed/Developer"}},
                         home.path(), &settings);
    EXPECT_EQ(overridden.adb, fs::path("/from/settings/adb"));
    EXPECT_EQ(overridden.xcrun, fs::path("/testbed/xcrun"));
    EXPECT_EQ(overridden.developerDir, fs::path("/testbed/Developer"));
    EXPECT_EQ(ToolPaths({{"OBRISK_DEVELOPER_DIR", "relative"}}, home.path()).developerDir,
              fs::path("/Applications/Xcode.app/Contents/Developer"));
}

TEST(ToolPaths, NewestRunnableAapt2Wins) {
    PrivateFolder sdk("sdk");
    auto tool = [&](const std::string& version, bool executable) {
        ensureFolder(sdk.path() / "build-tools" / version);
        auto path = sdk.path() / "build-tools" / version / "aapt2";
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), executable ? 0755 : 0644);
        return path;
    };
    ToolPaths paths({{"ANDROID_HOME", sdk.path().string()}}, "/nonexistent");
    EXPECT_EQ(paths.aapt2(), std::nullopt);
    auto v9 = tool("9.0.0", true);
    auto v34 = tool("34.0.0", true);
    tool("35.0.0", false);
    EXPECT_EQ(paths.aapt2(), v34);
    auto v35 = tool("35.0.0", true);
    EXPECT_EQ(paths.aapt2(), v35);
    EXPECT_TRUE(newerVersionName("10.0.0", "9.0.0"));
    EXPECT_TRUE(newerVersionName("35.0.0", "34.0.1"));
    (void)v9;
}

} // namespace
} // namespace obrisk
