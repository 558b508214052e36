#pragma once

// Panel models the central model tells about what happens to the shown device: the inspector, the
// live status (App/Status) and the agents' consent prompts. The defaults stand in until those
// panels exist.

#include "App/Feedback/ErrorLog.h"
#include "App/Status/LiveStatus.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class DevicesModel;

// The inspector's pointer inspection over the device picture.
class InspectorTool {
public:
    virtual ~InspectorTool() = default;
    Observable<bool> isInspecting{false};
    // Re-reads the element tree once the screen settles, when the inspector runs.
    virtual void screenChanged(DevicesModel&) { }
    virtual void startInspecting(DevicesModel&) { isInspecting.set(true); }
    virtual void stopInspecting() { isInspecting.set(false); }
};

// The consent prompts waiting for the person's answer about agents.
class AgentConsentPrompts {
public:
    virtual ~AgentConsentPrompts() = default;
    // Answers every pending consent prompt as refused, oldest first.
    virtual void refusePendingPrompts() { }
};

} // namespace obrisk
