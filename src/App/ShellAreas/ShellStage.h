#pragma once

// The shell's view of the shown device as the stage's cards and notices tell it: the phase, the
// notices (and the crash notice), the file installing, a stale claim to recover, a simulator whose
// input another program holds, a reconnect under way, and why a feature is unavailable.
//
//   if (stage.isLive()) { ... }
//   if (std::optional<std::string> why = stage.unsupportedReason(shell::ControlFeature::typing)) { ... }
//
// Light header.

#include "App/ShellAreas/ShellArea.h"
#include "App/ShellAreas/ShellTypes.h"

#include <optional>
#include <set>
#include <string>

namespace obrisk {

class ShellStage : public ShellArea {
public:
    virtual shell::ConnectionPhase phase() const = 0;
    virtual void setPhase(shell::ConnectionPhase phase) = 0;
    virtual bool isChoosingDevice() const = 0;
    virtual std::optional<std::string> notice() const = 0;
    virtual std::optional<std::string> androidIssue() const = 0;
    // Clears the notice 5 s after it was set, unless it mentions a lease or changed meanwhile.
    virtual void clearNoticeSoon() = 0;
    virtual bool crashNoticePending() const = 0;
    virtual void dismissCrashNotice() = 0;
    virtual void openFeedback() = 0;
    virtual std::optional<std::string> installingFile() const = 0;
    virtual std::optional<shell::StaleClaim> staleClaim() const = 0;
    virtual void setStaleClaim(std::optional<shell::StaleClaim> claim) = 0;
    // Deletes the stopped owner's reservation; the error's text when that fails.
    virtual std::optional<std::string> releaseStaleClaim(const shell::StaleClaim& claim) = 0;
    virtual bool simulatorInputTakenOver() const = 0;
    virtual std::set<std::string> inputTakeovers() const = 0;
    virtual void takeBackSimulatorInput(std::optional<std::string> id) = 0;
    virtual void recheckSimulatorInput(std::optional<std::string> id) = 0;
    // The device's reconnect while the model is trying (none when parked or not reconnecting).
    virtual std::optional<shell::SessionReconnect>
    reconnectStatus(const std::optional<std::string>& id) const = 0;
    virtual void stopReconnectingByPerson(const std::string& id) = 0;
    // None when the shown device offers the feature, else why not.
    virtual std::optional<std::string> unsupportedReason(shell::ControlFeature feature) const = 0;

    bool isLive() const { return phase().is(shell::ConnectionPhase::Kind::live); }
};

} // namespace obrisk
