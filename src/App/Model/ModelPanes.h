#pragma once

// What the model does with the tool panes, and no more: it reads and sets developer mode, tells the
// panes what the shown device allows (its kind, whether it is live, virtual, tunable, has a mobile web
// page, captures network traffic), asks whether any pane shows, and brings the inspector forward.
// Whoever makes the model hands it the app's pane store; the model never opens, arranges or owns
// panes itself.
//
//   panes.setLiveDevice(true);
//   if (panes.openInspector()) { inspector.startInspecting(); }
//
// Main thread only. Light header.

#include "Devices/Contract/DeviceKind.h"

#include <functional>
#include <optional>

namespace obrisk {

class ModelPanes {
public:
    virtual ~ModelPanes() = default;

    // Off: only the agents and apps panels are offered.
    virtual bool developerMode() const = 0;
    virtual void setDeveloperMode(bool on) = 0;

    // Switches to the layout kept for the kind (none: the unselected one, and no live device).
    virtual void selectKind(std::optional<DeviceKind> kind) = 0;
    virtual void setLiveDevice(bool live) = 0;
    virtual void setLiveVirtualDevice(bool live) = 0;
    virtual void setTunableDevice(bool tunable) = 0;
    virtual void setMobileWebPage(bool shown) = 0;
    // The shown device's network capture is running.
    virtual void setNetworkLive(bool live) = 0;

    // Some card is shown (not minimized, of an eligible group).
    virtual bool showsAnyPane() const = 0;
    // Opens the inspector's card in front when the inspector is offered; true when it then shows and
    // may inspect the device now.
    virtual bool openInspector() = 0;
    // Called each time the inspector stops being shown (its card closed, collapsed, minimized or its
    // tab left, the device no longer live, developer mode off); replaces an earlier hook.
    virtual void onInspectorDeactivated(std::function<void()> hook) = 0;
};

} // namespace obrisk
