#pragma once

// The testbed iPhone's identity and its folder, shared by the stand-in bridge (which shows and
// drives it) and the stand-in device tool (which lists it and manages its apps). The folder is
// OBRISK_TESTBED_IPHONE_HOME, else the testbed's data folder under XDG_DATA_HOME (or
// ~/.local/share); the phone is made there on first use with a fresh UDID.
//
//   record.json        {"udid", "identifier", "name", "productType", "modelName", "osVersion"}
//   unplugged          present: the phone is out of reach (no route, no stream)
//   developer-mode-off present: the device tool reports Developer Mode off
//   apps.json          the installed apps
//   inbox/             requests from the device tool to the running phone, one file each
//   stream.lock        held by the stream that shows the phone

#include <filesystem>
#include <optional>
#include <string>

namespace obrisk::testbed {

struct TestbedIPhoneRecord {
    std::string udid;
    std::string identifier; // the device tool's identifier (a UUID), also the bridge's system UUID
    std::string name = "Testbed iPhone";
    std::string productType = "iPhone14,5";
    std::string modelName = "iPhone 13";
    std::string osVersion = "27.2";
    // The screen in pixels; one of the known iPhone sizes.
    int width = 1170;
    int height = 2532;

    static std::filesystem::path home();
    // Reads the record, making it on first use; none when the folder cannot be written.
    static std::optional<TestbedIPhoneRecord> load(const std::filesystem::path& folder);
    static bool unplugged(const std::filesystem::path& folder);
    static bool developerModeOff(const std::filesystem::path& folder);
};

} // namespace obrisk::testbed
