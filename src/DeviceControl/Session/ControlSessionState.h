#pragma once

// What the calls of one control session share about its device: the newest published element tree
// and its alert warning, when input last reached the device, what the session changed and must put
// back when it closes, and whether a recording it started is running.
//
// Owned by the session's strand: read and changed only by code running there (the session's parts
// and verb families, or a test that drives the strand's executor itself and looks between its
// handlers).

#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Screen/ControlTree.h"
#include "DeviceControl/Session/ControlSessionDiagnostics.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace obrisk {

// When input last reached the device and which picture showed before it.
struct ControlInputBarrier {
    // The latest input not yet seen on screen; cleared by a text capture that saw a newer picture.
    std::optional<Clock::TimePoint> pendingSince{};
    // The frame shown just before the latest input (when the device identifies its frames).
    std::optional<std::string> seenFrameID{};
    std::optional<Clock::TimePoint> lastInput{};
    // Since when a screenshot owes the agent a frame newer than `deliveredFrameID`, the frame shown
    // once the latest input had been sent in full: input of several steps (the keys of a text) draws
    // frames while it is still being sent, so a frame other than the pre-input one may yet lack its
    // last step. Cleared by the screenshot that saw a newer frame or waited out its bound.
    std::optional<Clock::TimePoint> screenshotOwedSince{};
    std::optional<std::string> deliveredFrameID{};
};

struct ControlSessionState {
    std::optional<ControlTree> latest{}; // the newest published tree
    std::optional<std::string> screenWarning{}; // the alert warning of `latest`
    ControlInputBarrier barrier{};
    std::set<ControlCondition> changed{}; // put back when the session closes
    std::map<std::string, JSONValue, std::less<>> appliedSettings{}; // "appearance", "environment"
    std::map<std::string, std::optional<ControlPreference>, std::less<>> priorPreferences{};
    bool isRecording = false; // a recording this session started is running
};

} // namespace obrisk
