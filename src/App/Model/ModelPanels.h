#pragma once

// Panel models the central model tells about what happens to the shown device: the inspector, the
// live status and the agents' consent prompts. The defaults stand in until those panels exist.

#include "App/Feedback/ErrorLog.h"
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

// The live status of the shown device: it keeps the problems noted for the status sheet.
class LiveStatus {
public:
    virtual ~LiveStatus() = default;
    Observable<bool> showsLive{false};
    Observable<bool> showsReport{false};
    // Absent or empty texts are ignored; a text equal to the latest one is not kept twice.
    virtual void note(const std::optional<std::string>& text, ErrorEntry::Source source) {
        if (!text || text->empty() || (!notes_.empty() && notes_.back().first == *text)) {
            return;
        }
        notes_.emplace_back(*text, source);
    }
    const std::vector<std::pair<std::string, ErrorEntry::Source>>& notes() const { return notes_; }

private:
    std::vector<std::pair<std::string, ErrorEntry::Source>> notes_;
};

// The consent prompts waiting for the person's answer about agents.
class AgentConsentPrompts {
public:
    virtual ~AgentConsentPrompts() = default;
    // Answers every pending consent prompt as refused, oldest first.
    virtual void refusePendingPrompts() { }
};

} // namespace obrisk
