#include "DeviceManagement/AppsService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "ErrorSupport.h"
#include "StandInTool.h"
#include "TestZip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using Error = DeviceManagementError;
using Calls = std::vector<std::vector<std::string>>;

class AppsServiceTest : public testing::Test {
protected:
    // Stand-ins for both tools; each test gives the rules it needs.
    AppsService service(std::vector<StandInTool::Rule> xcrunRules,
                        std::vector<StandInTool::Rule> adbRules = {}) {
        xcrun_.emplace(tools_.path(), "xcrun", std::move(xcrunRules));
        adb_.emplace(tools_.path(), "adb", std::move(adbRules));
        ToolPaths paths({{"OBRISK_XCRUN", xcrun_->path().string()}, {"OBRISK_ADB", adb_->path().string()}},
                        "/nonexistent");
        return AppsService(std::make_shared<SystemProcessRunner>(), paths, temporary_.path());
    }

    bool temporaryIsEmpty() const { return fs::is_empty(temporary_.path()); }

    PrivateFolder tools_{"tools"};
    PrivateFolder temporary_{"temporary"};
    PrivateFolder artifacts_{"artifacts"};
    std::optional<StandInTool> xcrun_, adb_;
};

const auto android = ManagedPlatform::android("emulator-5554");
const auto simulator = ManagedPlatform::iOSSimulator("A1B2-C3");
const auto phone = ManagedPlatform::iPhone("00008110-ABC");

TEST(FileURL, CharactersAURLCannotHoldArePercentEncoded) {
    EXPECT_EQ(fileURL("/tmp/My App/Demo.apk"), "file:///tmp/My%20App/Demo.apk");
}

TEST_F(AppsServiceTest, AndroidListJoinsBothListingsSorted) {
    auto apps =
        service({}, {{"packages -3", "package:com.zeta versionCode:3\n"},
                     {"packages -s", "package:android versionCode:34\npackage:com.alpha versionCode:1\n"}});
    auto list = runToEnd(apps.list(android));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (InstalledApp{"android", "android", "34", true, std::nullopt}));
    EXPECT_EQ(list[2], (InstalledApp{"com.zeta", "com.zeta", "3", false, std::nullopt}));
    EXPECT_EQ(
        adb_->calls(),
        (Calls{{"-s", "emulator-5554", "shell", "pm", "list", "packages", "-3", "--show-versioncode"},
               {"-s", "emulator-5554", "shell", "pm", "list", "packages", "-s", "--show-versioncode"}}));

    auto duplicated = service({}, {{"packages -3", "package:com.a versionCode:1\n"},
                                   {"packages -s", "package:com.a versionCode:1\n"}});
    EXPECT_EQ(failureOf([&] { runToEnd(duplicated.list(android)); }),
              Error::malformedOutput("Duplicate package identifiers"));
}

TEST_F(AppsServiceTest, AndroidOperationsNeedTheirSuccessMarkers) {
    auto confirming = service({}, {{"monkey", "Events injected: 1\n"},
                                   {"uninstall", "Success \t\n\n"},
                                   {"pm clear", "Success\n"},
                                   {"force-stop", ""}});
    runToEnd(confirming.launch("com.example.demo", android));
    runToEnd(confirming.uninstall("com.example.demo", android));
    runToEnd(confirming.clearData("com.example.demo", android));
    runToEnd(confirming.terminate("com.example.demo", android));
    EXPECT_EQ(adb_->calls(),
              (Calls{{"-s", "emulator-5554", "shell", "monkey", "-p", "com.example.demo", "-c",
                      "android.intent.category.LAUNCHER", "1"},
                     {"-s", "emulator-5554", "uninstall", "com.example.demo"},
                     {"-s", "emulator-5554", "shell", "pm", "clear", "com.example.demo"},
                     {"-s", "emulator-5554", "shell", "am", "force-stop", "com.example.demo"}}));

    auto refusing =
        service({}, {{"monkey", "** No activities found to run, monkey aborted.\n"},
                     {"install", "Performing Streamed Install\nFailure [INSTALL_FAILED_OLDER_SDK]\n"}});
    EXPECT_EQ(failureOf([&] { runToEnd(refusing.launch("com.example.demo", android)); }),
              Error::malformedOutput("Android app launch was not confirmed"));
    auto apk = artifacts_.path() / "Demo.apk";
    std::ofstream(apk) << "apk";
    EXPECT_EQ(failureOf([&] { runToEnd(refusing.install(fileURL(apk), android)); }),
              Error::malformedOutput("Android app operation did not report Success"));
    EXPECT_EQ(adb_->calls().back(),
              (std::vector<std::string>{"-s", "emulator-5554", "install", "-r", apk.string()}));
}

TEST_F(AppsServiceTest, ChecksComeFirstAndNothingRunsWhenTheyFail) {
    auto apps = service({}, {});
    auto appBundle = artifacts_.path() / "Demo.app";
    ensureFolder(appBundle);
    auto ipaFolder = artifacts_.path() / "Demo.ipa";
    ensureFolder(ipaFolder);
    auto upperCase = artifacts_.path() / "Upper.APP";
    ensureFolder(upperCase);
    // Links named like artifacts: the type check reads the link itself, not what it points to.
    auto linkedBundle = artifacts_.path() / "Linked.app";
    fs::create_directory_symlink(appBundle, linkedBundle);
    auto package = artifacts_.path() / "Real.apk";
    std::ofstream(package) << "apk";
    auto linkedPackage = artifacts_.path() / "Linked.apk";
    fs::create_symlink(package, linkedPackage);
    struct Case {
        std::function<void()> call;
        Error expected;
    };
    std::vector<Case> cases = {
        {[&] { runToEnd(apps.launch("-rf", android)); }, Error::invalidInput("Invalid app identifier")},
        {[&] { runToEnd(apps.launch("com.a", ManagedPlatform::android("x;reboot"))); },
         Error::invalidInput("Invalid identifier")},
        {[&] { runToEnd(apps.clearData("bad id", simulator)); },
         Error::invalidInput("Invalid app identifier")},
        {[&] { runToEnd(apps.clearData("com.a", simulator)); },
         Error::unsupported("Clearing Apple app data is not supported")},
        {[&] { runToEnd(apps.install("https://example.com/Demo.app", simulator)); },
         Error::invalidInput("Install artifact must be a file URL")},
        {[&] { runToEnd(apps.install("file://elsewhere" + appBundle.string(), simulator)); },
         Error::invalidInput("Install artifact must be a file URL")},
        {[&] { runToEnd(apps.install(fileURL(ipaFolder), phone)); },
         Error::invalidInput("iPhone installation requires an .app directory or .ipa file")},
        {[&] { runToEnd(apps.install(fileURL(upperCase), phone)); },
         Error::invalidInput("iPhone installation requires an .app directory or .ipa file")},
        {[&] { runToEnd(apps.install(fileURL(ipaFolder), simulator)); },
         Error::invalidInput("Simulator installation requires an .app directory")},
        {[&] { runToEnd(apps.install(fileURL(appBundle), android)); },
         Error::invalidInput("Android installation requires an .apk file")},
        {[&] { runToEnd(apps.install(fileURL(appBundle), ManagedPlatform::iOSSimulator("-x"))); },
         Error::invalidInput("Invalid identifier")},
        {[&] { runToEnd(apps.install(fileURL(linkedBundle), simulator)); },
         Error::invalidInput("Simulator installation requires an .app directory")},
        {[&] { runToEnd(apps.install(fileURL(linkedPackage), android)); },
         Error::invalidInput("Android installation requires an .apk file")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(failureOf(cases[i].call), cases[i].expected) << i;
    }
    EXPECT_THROW(runToEnd(apps.install(fileURL(artifacts_.path() / "missing.apk"), android)),
                 std::system_error);
    EXPECT_TRUE(xcrun_->calls().empty());
    EXPECT_TRUE(adb_->calls().empty());

    runToEnd(apps.install("file://localhost" + appBundle.string() + "/../Demo.app", simulator));
    EXPECT_EQ(xcrun_->calls(), (Calls{{"simctl", "install", "A1B2-C3", appBundle.string()}}));
}

TEST_F(AppsServiceTest, SimulatorListAndCommands) {
    auto apps =
        service({{"listapps",
                  R"({ "com.example.demo" = { ApplicationType = User; CFBundleIdentifier = "com.example.demo";
        CFBundleName = Demo; CFBundleShortVersionString = "1.2"; Path = "/sim/Demo.app"; }; })"}});
    auto list = runToEnd(apps.list(simulator));
    EXPECT_EQ(list, (std::vector<InstalledApp>{{"com.example.demo", "Demo", "1.2", false, "/sim/Demo.app"}}));
    runToEnd(apps.launch("com.example.demo", simulator));
    runToEnd(apps.terminate("com.example.demo", simulator));
    runToEnd(apps.uninstall("com.example.demo", simulator));
    EXPECT_EQ(xcrun_->calls(), (Calls{{"simctl", "listapps", "A1B2-C3"},
                                      {"simctl", "launch", "A1B2-C3", "com.example.demo"},
                                      {"simctl", "terminate", "A1B2-C3", "com.example.demo"},
                                      {"simctl", "uninstall", "A1B2-C3", "com.example.demo"}}));
}

const char* phoneApps = R"({"result": {"apps": [
    {"bundleIdentifier": "com.example.demo", "name": "Demo", "url": "file:///private/var/Bundle/X/Demo.app/"},
    {"bundleIdentifier": "com.apple.mobilesafari", "name": "Safari", "url": "file:///Applications/MobileSafari.app/"}]}})";

TEST_F(AppsServiceTest, IPhoneTerminateFindsTheAppsProcesses) {
    auto apps = service({{"info apps", phoneApps}, {"info processes", R"({"result": {"runningProcesses": [
            {"executable": "file:///private/var/Bundle/X/Demo.app/Demo", "processIdentifier": 501},
            {"executable": "/usr/libexec/other", "processIdentifier": 77},
            {"executable": "/private/var/Bundle/X/Demo.app/PlugIns/W.appex/W", "processIdentifier": 502}]}})"}});
    runToEnd(apps.terminate("com.example.demo", phone));
    auto calls = xcrun_->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{"devicectl", "device", "info", "apps", "--device", "00008110-ABC",
                                        "--include-all-apps", "--json-output", "-"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"devicectl", "device", "info", "processes", "--device",
                                                  "00008110-ABC", "--json-output", "-"}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"devicectl", "device", "process", "terminate", "--device",
                                                  "00008110-ABC", "--pid", "501"}));
    EXPECT_EQ(calls[3].back(), "502");

    EXPECT_EQ(failureOf([&] { runToEnd(apps.terminate("com.not.there", phone)); }),
              Error::invalidInput("App is not installed"));
    EXPECT_EQ(xcrun_->calls().size(), 5u); // the listing only, no process listing
}

TEST_F(AppsServiceTest, IPhoneArchiveIsCheckedUnpackedInstalledAndCleanedUp) {
    auto apps = service({{"device install app", ""}});
    auto ipa = artifacts_.path() / "Demo.ipa";
    writeStoredZip(ipa, {{"Payload/", "", 040755},
                         {"Payload/Demo.app/", "", 040755},
                         {"Payload/Demo.app/Info.plist", "<plist/>"}});
    runToEnd(apps.install(fileURL(ipa), phone));
    auto calls = xcrun_->calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 7u);
    EXPECT_EQ(fs::path(calls[0][6]).filename(), "Demo.app");
    EXPECT_EQ(fs::path(calls[0][6]).parent_path().filename(), "Payload");
    // Unpacked in a work folder of its own in the temporary folder, gone once installed.
    const fs::path work = fs::path(calls[0][6]).parent_path().parent_path().parent_path();
    EXPECT_TRUE(std::regex_match(
        work.filename().string(),
        std::regex("obrisk-ipa-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << work;
    EXPECT_TRUE(temporaryIsEmpty());

    struct Case {
        std::vector<ZipEntry> entries;
        Error expected;
    };
    std::vector<Case> cases = {
        {{{"Payload/A.app/x", "1"}, {"Payload/B.app/x", "2"}},
         Error::invalidInput("IPA requires exactly one Payload app")},
        {{{"Payload/readme", "1"}}, Error::invalidInput("IPA requires exactly one Payload app")},
        {{{"Payload/Demo.app/x", "1"}, {"../escape", "2"}}, Error::unsafePath("Unsafe IPA archive entry")},
        {{{"/etc/cron.d/x", "1"}}, Error::unsafePath("Unsafe IPA archive entry")},
        {{{"Payload/Demo.app/x", "1"}, {"Payload/Demo.app/link", "/etc", 0120777}},
         Error::unsafePath("IPA archive links or unsupported entries")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        writeStoredZip(ipa, cases[i].entries);
        EXPECT_EQ(failureOf([&] { runToEnd(apps.install(fileURL(ipa), phone)); }), cases[i].expected) << i;
        EXPECT_TRUE(temporaryIsEmpty()) << i;
        EXPECT_FALSE(fs::exists(artifacts_.path() / "escape"));
    }
    EXPECT_EQ(xcrun_->calls().size(), 1u);
}

} // namespace
} // namespace obrisk
