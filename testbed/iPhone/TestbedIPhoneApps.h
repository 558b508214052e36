#pragma once

// The testbed iPhone's apps as its folder keeps them, shared by the stand-in device tool (which
// lists, installs, launches and ends them) and the stand-in bridge (whose phone shows them):
//
//   apps.json      the installed apps [{"bundleID", "name", "version"}]
//   running.json   the apps' processes {"<bundle id>": pid}
//   inbox/         one request per file ("launch <id>", "terminate <id>", "installed"), applied by
//                  the running stream in the order of their names
//
// Every file is written beside and renamed, so a reader never sees half of one.

#include "phone/PhoneTypes.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

struct TestbedIPhoneApp {
    std::string bundleID;
    std::string name;
    std::string version;
    bool isSystem = false;
};

namespace TestbedIPhoneApps {

// The phone's own apps, then the installed ones.
std::vector<TestbedIPhoneApp> all(const std::filesystem::path& home);
std::vector<TestbedIPhoneApp> installed(const std::filesystem::path& home);
bool saveInstalled(const std::filesystem::path& home, const std::vector<TestbedIPhoneApp>& apps);
// The app folder's identity from its Info.plist; none when it has no readable one.
std::optional<TestbedIPhoneApp> readBundle(const std::filesystem::path& app);

std::map<std::string, int> running(const std::filesystem::path& home);
bool saveRunning(const std::filesystem::path& home, const std::map<std::string, int>& running);

// Where an app's bundle lies on the phone, as the device tool names it (a file URL ending in "/").
std::string bundleURL(const TestbedIPhoneApp& app);

// Puts one request in the inbox; false when it cannot be written.
bool request(const std::filesystem::path& home, const std::string& line);
// Takes the waiting requests out of the inbox, oldest first.
std::vector<std::string> takeRequests(const std::filesystem::path& home);

// The installed apps as the phone shows them.
std::vector<PhoneAppInfo> phoneApps(const std::filesystem::path& home);

} // namespace TestbedIPhoneApps

} // namespace obrisk::testbed
