#pragma once

// The network demo app on the device: a real process of this machine (testbed-netdemo) while the app
// runs, tapped through its screen's button, reaching the device's port 8989 the way an app on the
// device does (through the device's reverse of that port, which the framework socket names). Its
// package file, which "unzip -l" lists, is placed with the other apps' (AdbPackages).

#include "netdemo/NetDemoProcess.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk::testbed {

// Where the demo's package file lies: where a phone puts an installed app's, in folders with the
// random names a phone gives them.
inline constexpr std::string_view adbNetDemoPackagePath =
    "/data/app/~~bmV0ZGVtbw==/local.obrisk.testbed.network-T2JyaXNr==/base.apk";

class AdbNetDemo {
public:
    // The demo starts with the device's identity (an emulator's when `avdName` is set) and its
    // framework socket.
    AdbNetDemo(std::string avdName, std::string model, std::filesystem::path frameworkSocket)
        : avdName_(std::move(avdName)), model_(std::move(model)),
          frameworkSocket_(std::move(frameworkSocket)) { }

    void start();
    void stop();
    // The screen's button: the running demo sends a request.
    void tap();

private:
    std::string avdName_, model_;
    std::filesystem::path frameworkSocket_;
    std::mutex mutex_;
    std::optional<NetDemoProcess> process_;
};

} // namespace obrisk::testbed
