#pragma once

// The shell's view of the live panel (the status pill's pop-over) and the device information
// dialog: the shown session's link, start and reconnecting state, its diagnosis, the live status
// model with its readings, and whether the panel shows.
//
//   if (LiveStatus* status = live.liveStatusModel()) { ... }
//   live.followLiveReadings(true);          // the panel opened: readings follow the shown device
//
// Light header.

#include "App/ShellAreas/ShellArea.h"

#include <chrono>
#include <optional>
#include <string>

namespace obrisk {

class Clock;
class LiveStatus;

class ShellLivePanel : public ShellArea {
public:
    // The link the device's live stream travels over, as its backend names it.
    virtual std::optional<std::string> liveLinkName(const std::string& id) const = 0;
    // When the device's live session began; none without one.
    virtual std::optional<std::chrono::system_clock::time_point> liveSince(const std::string& id) const = 0;
    // The clock those wall times come from, which the views' running timers read too.
    virtual Clock& clock() const = 0;
    // The device's live session is getting its picture back after a drop.
    virtual bool liveIsReconnecting(const std::string& id) const = 0;
    // A plain-text diagnosis of the shown device, for the person to paste where help is asked.
    virtual std::string liveDiagnostics() = 0;
    // Swaps the live panel for the device information dialog.
    virtual void showDeviceInfo() = 0;
    // The shown device's live status (readings, vitals, tiles); none where nothing is measured.
    virtual LiveStatus* liveStatusModel() { return nullptr; }
    // The live panel is open (true) or closed: its host sampling and vitals readings follow the
    // shown device while it is open.
    virtual void followLiveReadings(bool /*open*/) { }
    virtual bool liveStatusShown() const = 0;
    virtual void setLiveStatusShown(bool shown) = 0;
    virtual bool streamIsSlow() const = 0;
};

} // namespace obrisk
