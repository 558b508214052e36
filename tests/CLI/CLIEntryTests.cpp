#include "CLI/CLIEntry.h"

#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <map>

namespace obrisk {
namespace {

using Words = std::vector<std::string>;

CLIEntry::Environment variables(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

std::string shown(const std::optional<Words>& words) {
    if (!words) {
        return "usage error";
    }
    std::string text;
    for (const std::string& word : *words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

TEST(CLIEntryTests, WordsAreRewrittenIntoToolCallsOrRefused) {
    const auto environment = variables({{"ANDROID_HOME", "/opt/sdk"}});
    const std::vector<std::pair<Words, std::string>> cases = {
        // The app-install form needs a device and a path and takes no installer flag.
        {{"install", "sim:A", "--path", "/tmp/App.app"}, "device_install sim:A --path /tmp/App.app"},
        {{"install", "sim:A", "--path", "/tmp/App.app", "--dry-run"}, "usage error"},
        {{"install", "--dry-run"}, "install --dry-run"},
        {{"install", "sim:A", "--path", ""}, "install sim:A --path "},
        // Emulator launch: one avd: word, optionally a snapshot that is not an option.
        {{"performance", "launch", "avd:Pixel"}, "boot avd:Pixel --managedOnly"},
        {{"performance", "launch", "avd:Pixel", "--snapshot", "123"},
         "boot avd:Pixel --snapshot 123 --managedOnly"},
        {{"performance", "launch", "avd:"}, "usage error"},
        {{"performance", "launch", "sim:A"}, "usage error"},
        {{"performance", "launch", "avd:Pixel", "--snapshot", "--cold"}, "usage error"},
        {{"performance", "launch", "avd:Pixel", "--snapshot"}, "usage error"},
        {{"performance", "launch"}, "usage error"},
        // Doctor: the helper's own subcommands, or the guest-health check of one emulator.
        {{"doctor"}, R"(performance android-doctor {"sdk":"/opt/sdk"})"},
        {{"doctor", "android", "-"}, "performance android-doctor"},
        {{"doctor", "android", "{}"}, "performance android-doctor {}"},
        {{"doctor", "android", "avd:Pixel"}, "performance avd:Pixel --action guest-health"},
        {{"doctor", "ios"}, "performance doctor"},
        {{"doctor", "ios", "-"}, "performance doctor"},
        {{"doctor", "ios", "{}"}, "performance doctor {}"},
        {{"doctor", "windows"}, "usage error"},
        {{"doctor", "android", "-", "extra"}, "usage error"},
        // Performance actions move behind --action; other words stay.
        {{"performance", "status", "sim:A", "--profile", "lean"},
         "performance sim:A --profile lean --action status"},
        {{"performance", "features"}, "performance features"},
        {{"performance"}, "performance"},
        {{"performance", "fleet"}, "performance-fleet"},
        {{"performance", "fleet", "extra"}, "performance fleet extra"},
        {{"tap", "sim:A", "--x", "0.5"}, "tap sim:A --x 0.5"},
        {{}, ""},
    };
    for (const auto& [words, expected] : cases) {
        EXPECT_EQ(shown(CLIEntry::rewrite(words, environment, "/home/nobody")), expected) << shown(words);
    }
}

TEST(CLIEntryTests, AndroidSDKFolderFollowsTheVariablesThenTheHomeFolder) {
    PrivateFolder home("cli-home");
    EXPECT_EQ(
        CLIEntry::androidSDK(variables({{"ANDROID_HOME", "/a"}, {"ANDROID_SDK_ROOT", "/b"}}), home.path()),
        "/a");
    EXPECT_EQ(
        CLIEntry::androidSDK(variables({{"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", "/b"}}), home.path()),
        "/b");
    EXPECT_EQ(CLIEntry::androidSDK(variables({}), home.path()), "/usr/lib/android-sdk");
    std::filesystem::create_directories(home.path() / "Android/Sdk");
    EXPECT_EQ(CLIEntry::androidSDK(variables({}), home.path()), home.path() / "Android/Sdk");
}

} // namespace
} // namespace obrisk
