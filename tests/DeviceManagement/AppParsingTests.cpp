#include "DeviceManagement/AppParsing.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "ErrorSupport.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Error = DeviceManagementError;
const Error invalidOutput = Error::malformedOutput("Invalid app command output");

TEST(AppParsing, AppIdentifiers) {
    for (std::string good :
         std::vector<std::string>{"com.example.App", "9lives.app", "a_b-c", std::string(512, 'a')}) {
        EXPECT_EQ(checkedAppIdentifier(good), good);
    }
    for (std::string bad : std::vector<std::string>{"", "-x", ".x", "_x", "a b", "a/b", "caf\xC3\xA9", "a\n",
                                                    std::string(513, 'a')}) {
        EXPECT_EQ(failureOf([&] { checkedAppIdentifier(bad); }),
                  Error::invalidInput("Invalid app identifier"))
            << bad;
    }
}

const char* simulatorListing = R"({
    "com.apple.Maps" = { ApplicationType = System; CFBundleIdentifier = "com.apple.Maps"; CFBundleDisplayName = Maps;
        CFBundleShortVersionString = "3.0"; Path = "/Library/Maps.app"; };
    "com.example.demo" = { ApplicationType = User; CFBundleIdentifier = "com.example.demo"; CFBundleVersion = 7; Path = "relative/Demo.app"; };
})";

TEST(AppParsing, SimulatorListing) {
    auto apps = AppParsing::simulator(simulatorListing);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0], (InstalledApp{"com.apple.Maps", "Maps", "3.0", true, "/Library/Maps.app"}));
    EXPECT_EQ(apps[1], (InstalledApp{"com.example.demo", "com.example.demo", "7", false, std::nullopt}));
    for (
        const char* bad :
        {R"({ a = { ApplicationType = User; CFBundleIdentifier = b; }; })",
         R"({ a = { ApplicationType = Other; CFBundleIdentifier = a; }; })",
         R"({ a = { ApplicationType = User; CFBundleIdentifier = a; CFBundleDisplayName = ""; }; })",
         R"({ "-a" = { ApplicationType = User; CFBundleIdentifier = "-a"; }; })",
         R"(<?xml version="1.0"?><plist version="1.0"><dict><key>a</key><dict><key>ApplicationType</key><string>User</string>
                <key>CFBundleIdentifier</key><string>a</string><key>CFBundleShortVersionString</key><integer>3</integer></dict></dict></plist>)",
         "not a list ("}) {
        EXPECT_EQ(failureOf([&] { AppParsing::simulator(bad); }), invalidOutput) << bad;
    }
}

std::string deviceListing(const std::string& apps) {
    return R"({"result": {"apps": [)" + apps + "]}}";
}

TEST(AppParsing, IPhoneListing) {
    auto apps = AppParsing::iPhone(deviceListing(R"(
        {"bundleIdentifier": "com.z.user", "name": "User", "url": "file:///private/var/containers/Bundle/Application/X/User.app/"},
        {"bundleIdentifier": "com.apple.mobilesafari", "name": "Safari", "version": "18.2", "url": "file:///Applications/MobileSafari.app/"},
        {"bundleIdentifier": "com.apple.store", "name": "Store", "url": "file://localhost/Applications/Store.app", "isSystemApp": false},
        {"bundleIdentifier": "com.apple.maps", "name": "Maps", "url": "file:///Applications/Maps.app/?launch=1#main"})"));
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(apps[0], (InstalledApp{"com.apple.maps", "Maps", std::nullopt, true, std::nullopt}));
    EXPECT_EQ(apps[1], (InstalledApp{"com.apple.mobilesafari", "Safari", "18.2", true, std::nullopt}));
    EXPECT_FALSE(apps[2].isSystem);
    EXPECT_EQ(apps[3].id, "com.z.user");
    EXPECT_FALSE(apps[3].isSystem);
    for (
        std::string bad :
        {deviceListing(
             R"({"bundleIdentifier": "a", "name": "A", "url": "file:///A.app"}, {"bundleIdentifier": "a", "name": "B", "url": "file:///B.app"})"),
         deviceListing(R"({"bundleIdentifier": "a", "name": "A", "url": "https://example.com/A.app"})"),
         deviceListing(R"({"bundleIdentifier": "a", "name": "A", "url": "file:///A.ipa"})"),
         deviceListing(R"({"bundleIdentifier": "a", "name": "A", "url": "file://host/A.app"})"),
         deviceListing(R"({"bundleIdentifier": "a", "name": "", "url": "file:///A.app"})"),
         deviceListing(R"({"bundleIdentifier": "a", "url": "file:///A.app"})"),
         std::string(R"({"result": {}})")}) {
        EXPECT_EQ(failureOf([&] { AppParsing::iPhone(bad); }), invalidOutput) << bad;
    }
}

TEST(AppParsing, AndroidListing) {
    auto apps = AppParsing::android(
        "package:com.example.b versionCode:42\r\n\npackage:com.example.a  versionCode:7\n", false);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0], (InstalledApp{"com.example.b", "com.example.b", "42", false, std::nullopt}));
    EXPECT_EQ(apps[1].id, "com.example.a");
    EXPECT_TRUE(AppParsing::android("", true).empty());
    for (const char* bad :
         {"package:a versionCode:", "package:a versionCode:1x", "package:a versionCode:1 extra",
          "a versionCode:1", "package:a versionCode:1\npackage:a versionCode:2", "package:-a versionCode:1",
          "package:a versionCode:\xFF"}) {
        EXPECT_EQ(failureOf([&] { AppParsing::android(bad, false); }), invalidOutput) << bad;
    }
}

TEST(AppParsing, ProcessesOfOneBundle) {
    std::string listing = R"({"result": {"runningProcesses": [
        {"executable": "file:///private/var/App/Demo.app/Demo", "processIdentifier": 10},
        {"executable": "/private/var/App/Demo.app/../Demo.app/Helper", "processIdentifier": 11},
        {"executable": "/private/var/App/Demo.appendix/Other", "processIdentifier": 12},
        {"executable": "file://localhost/private/var/App/Demo.app/Ext", "processIdentifier": 13},
        {"executable": "file:///private/var/App/Demo.app/Widget?instance=2#top", "processIdentifier": 14}]}})";
    EXPECT_EQ(AppParsing::processIDs(listing, "file:///private/var/App/Demo.app/"),
              (std::vector<std::int32_t>{10, 11, 13, 14}));
    for (std::string identifier : {"0", "-4", "2147483648", "1.5", "\"7\""}) {
        std::string bad = R"({"result": {"runningProcesses": [{"executable": "/x", "processIdentifier": )" +
                          identifier + "}]}}";
        EXPECT_EQ(failureOf([&] { AppParsing::processIDs(bad, "file:///x.app"); }), invalidOutput)
            << identifier;
    }
    EXPECT_EQ(
        failureOf([&] {
            AppParsing::processIDs(
                R"({"result": {"runningProcesses": [{"executable": "relative", "processIdentifier": 1}]}})",
                "file:///x.app");
        }),
        invalidOutput);
}

TEST(AppParsing, ArchiveEntries) {
    auto details = [](int count, const std::string& mode = "-rw-r--r--") {
        std::string text =
            "Archive:  a.ipa\nZip file size: 10 bytes, number of entries: " + std::to_string(count) + "\n";
        for (int i = 0; i < count; ++i) {
            text += mode + "  3.0 unx  5 tx  5 stor 24-Dec-13 14:00 name\n";
        }
        return text + std::to_string(count) + " files, 10 bytes uncompressed\n";
    };
    EXPECT_NO_THROW(AppParsing::validateIPAEntries("Payload/\nPayload/Demo.app/Info.plist\n", details(2)));
    const Error unsafe = Error::unsafePath("Unsafe IPA archive entry");
    for (const char* name :
         {"/etc/passwd", "Payload//x", "Payload/./x", "Payload/../../x", "..", "a\\b", "a\tb",
          "a\xE2\x80\x8E"
          "b"}) {
        EXPECT_EQ(failureOf([&] { AppParsing::validateIPAEntries(name, details(1)); }), unsafe) << name;
    }
    const Error links = Error::unsafePath("IPA archive links or unsupported entries");
    EXPECT_EQ(failureOf([&] { AppParsing::validateIPAEntries("Payload/link", details(1, "lrwxrwxrwx")); }),
              links);
    EXPECT_EQ(failureOf([&] { AppParsing::validateIPAEntries("a\nb", details(1)); }), links);
    EXPECT_EQ(failureOf([&] { AppParsing::validateIPAEntries("", details(0)); }), invalidOutput);
}

} // namespace
} // namespace obrisk
