#pragma once

// The inside of the testbed Android device: the parts it is made of, each keeping one concern, and
// the transport services that reach them. The device wires the parts together once: the shell's
// commands come from the parts (the services that answer a few forms of a command first, the shell's
// general tools after them), and the phone reaches the device's processes and log through the
// PhoneHost this state is.

#include "AdbAppServices.h"
#include "AdbBrowsers.h"
#include "AdbCommandTable.h"
#include "AdbDevice.h"
#include "AdbDisplay.h"
#include "AdbFileSystem.h"
#include "AdbFramework.h"
#include "AdbGuest.h"
#include "AdbLog.h"
#include "AdbNetDemo.h"
#include "AdbPackages.h"
#include "AdbPhoneThread.h"
#include "AdbProcesses.h"
#include "AdbReverses.h"
#include "AdbServices.h"
#include "AdbSettings.h"
#include "AdbShell.h"
#include "AdbWorkers.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace obrisk::testbed {

class AdbStream;

struct AdbDevice::State : PhoneHost {
    explicit State(Options given);

    Options options;
    int listenFd = -1;
    std::uint16_t boundPort = 0;

    // Declared in the order they are made; they end the other way round (the framework first, then
    // the browsers, the network demo and the reverse forwards, as the device winds down).
    AdbWorkers workers;
    AdbFileSystem files;
    AdbPhoneThread phoneThread;
    AdbLogBuffer logs;
    AdbProcessTable processes;
    AdbSettings settings;
    AdbCommandTable commands;
    AdbShell shell;
    AdbPackages packages;
    AdbGuest guest;
    AdbReverses reverses;
    AdbNetDemo netDemo;
    AdbBrowsers browsers;
    AdbDisplayService display;
    AdbSystemServices services;
    AdbAppServices appServices;
    AdbFramework framework;
    // Each shell line served is appended to the record file (when the device keeps one).
    std::mutex recordMutex;

    const std::string& screenName() const { return options.screen; }

    // ---- PhoneHost (phone's thread) ----
    int startApp(const std::string& bundleID) override;
    void stopApp(const std::string& bundleID) override;
    void log(const std::string& bundleID, const std::string& message) override;
    void logAll(const std::string& bundleID, const std::vector<PhoneLogLine>& lines) override;
    void appAction(const std::string& bundleID, const std::string& action) override;
    // The app's package as its log tag and its process id (the system's while it does not run).
    std::pair<std::string, int> logWriter(const std::string& bundleID);

    // ---- the transport's services ----
    void serve(std::shared_ptr<AdbStream> stream, std::string service);
    void serveShell(AdbStream& stream, std::string_view arguments, std::string command);
    void serveSync(AdbStream& stream);
    void serveSocket(AdbStream& stream, std::string_view service);
    void record(const std::string& commandLine);
    // What the device answers the host's connect with: its product, model and device, and features.
    std::string banner() const;
};

} // namespace obrisk::testbed
