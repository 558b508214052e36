#pragma once

// The system services a device's conditions go through, answering as a phone's do: airplane mode
// and the radios (their settings are what changes), app ops, the test location providers (refused
// unless the shell may mock locations), the time zone, the status bar's panels and demo mode, the
// display density override, night mode read back, package user ids and launcher activities, and a
// start that waits for its launch. Each answers only the forms it knows; the rest go on.

#include "AdbShellIO.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace obrisk::testbed {

class AdbCommandTable;
class AdbPackages;
class AdbPhoneThread;
class AdbSettings;

class AdbSystemServices {
public:
    AdbSystemServices(AdbSettings& settings, AdbPhoneThread& phone, AdbPackages& packages,
                      const AdbCommandTable& commands)
        : settings_(settings), phone_(phone), packages_(packages), commands_(commands) { }

    void addTo(AdbCommandTable& commands);

private:
    std::optional<int> airplaneMode(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> radios(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> appOps(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> testLocations(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> dump(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> timeZone(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> statusBar(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> activities(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> nightMode(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> density(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> packageQueries(const AdbArgs& args, AdbShellIO& io);

    AdbSettings& settings_;
    AdbPhoneThread& phone_;
    AdbPackages& packages_;
    const AdbCommandTable& commands_;

    std::mutex mutex_;
    std::map<std::string, std::string> appOps_; // "<package> <OP>" -> mode other than default
    struct TestProvider {
        bool enabled = false;
        std::optional<std::string> location; // "<latitude>,<longitude>" as set
    };
    std::map<std::string, TestProvider> testProviders_;
    std::string statusPanel_; // the status bar's expanded panel, none when collapsed
    std::optional<int> densityOverride_;
    // The status bar's demo mode while it is on: "<command>.<key>" -> value of what it was told.
    std::optional<std::map<std::string, std::string>> demoMode_;
};

} // namespace obrisk::testbed
