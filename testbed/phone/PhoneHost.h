#pragma once

// What the phone needs of the device it runs in, and how that device sets it up: the seam between
// the phone and each face of the testbed that shows it.

#include "PhoneTypes.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace obrisk::testbed {

// The phone's time: every timed behaviour (long press, banners, double presses) is measured on it.
using PhoneClock = std::chrono::steady_clock;

// What the phone needs of the device it runs in.
class PhoneHost {
public:
    virtual ~PhoneHost() = default;
    // Starts the app's process; its process id, or 0 when it could not start.
    virtual int startApp(const std::string& bundleID) = 0;
    // Ends the app's process.
    virtual void stopApp(const std::string& bundleID) = 0;
    // A line for the device log, from the app (or SpringBoard when empty).
    virtual void log(const std::string& bundleID, const std::string& message) = 0;
    // Lines an app wrote in one moment: one time stamp for them all (less each line's lateness), in
    // the order given. A device without levels or times of its own logs them one by one.
    virtual void logAll(const std::string& bundleID, const std::vector<PhoneLogLine>& lines) {
        for (const auto& line : lines) {
            log(bundleID, line.message);
        }
    }
    // The app crashed: the device files its crash report and ends its process. A device without
    // crash reports just ends it.
    virtual void crashed(const std::string& bundleID, const std::string& /*reason*/) { stopApp(bundleID); }
    // A control of the app's screen that its own process answers was used (the network demo's
    // button); a device whose apps have no processes of their own ignores it.
    virtual void appAction(const std::string& /*bundleID*/, const std::string& /*action*/) { }
};

// How the device sets the phone up.
struct PhoneConfig {
    PhoneHost* host = nullptr;
    // SpringBoard's process: the home screen's and the system alerts' owner.
    int springBoardPID = 1;
    // Points of the portrait panel, and pixels per point.
    double width = 390;
    double height = 844;
    double scale = 3;
    std::function<PhoneClock::time_point()> now;
    // Wall-clock minutes for the status bar; local time by default.
    std::function<std::string()> timeText;
    std::string deviceName = "iPhone";
};

} // namespace obrisk::testbed
