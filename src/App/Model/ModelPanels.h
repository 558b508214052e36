#pragma once

// Panel models the central model tells about what happens to the shown device: the inspector, the
// live status (App/Status) and the agents' consent prompts. The defaults stand in where the app
// gives none (the model's own tests).

#include "App/Feedback/ErrorLog.h"
#include "App/Status/LiveStatus.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class DeviceWindowsModel;
struct ShownDeviceParts;

// What the model tells the inspector (the panels' InspectorTool) about the shown device, and its
// flag of pointer inspection over the device picture. The defaults keep only the flag.
class InspectorHooks {
public:
    virtual ~InspectorHooks() = default;
    Observable<bool> isInspecting{false};
    // Called once by the model when its parts are made: the shown device the inspector reads, and
    // where it is shown.
    virtual void attach(const ShownDeviceParts&, DeviceWindowsModel&) { }
    // Re-reads the element tree once the screen settles, when the inspector runs.
    virtual void screenChanged() { }
    virtual void startInspecting() { isInspecting.set(true); }
    virtual void stopInspecting() { isInspecting.set(false); }
    // Reads the element tree once now (the menu's Reload Inspector).
    virtual void reload() { screenChanged(); }
};

// The consent prompts waiting for the person's answer about agents.
class AgentConsentPrompts {
public:
    virtual ~AgentConsentPrompts() = default;
    // Answers every pending consent prompt as refused, oldest first.
    virtual void refusePendingPrompts() { }
};

} // namespace obrisk
