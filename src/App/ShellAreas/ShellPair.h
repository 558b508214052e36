#pragma once

// The shell's view of the iOS + Android pair: its state for the pair line, starting and stopping
// it, switching the stage between its members and the switch's buttons.
//
//   if (pair.state().phase == shell::PairState::Phase::running) pair.switchPairDevice();
//
// Light header.

#include "App/Panes/PairFollow.h"
#include "App/ShellAreas/ShellArea.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

namespace shell {

// The iOS + Android pair.
struct PairState {
    enum class Phase : std::uint8_t { idle, starting, running, stopping };
    Phase phase = Phase::idle;
    std::optional<std::string> iOSID; // the running pair's members
    std::optional<std::string> androidID;
    bool canStop = false;
    bool hasDeveloperTools = false; // a simulator tool or an Android SDK is installed
    std::string startLabel = "Start iOS + Android";
    std::string progress; // the pair line's text
    std::optional<std::string> error; // the last start's or stop's failure, on one line
    bool operator==(const PairState&) const = default;
};

} // namespace shell

class ShellPair : public ShellArea {
public:
    virtual shell::PairState state() const = 0;
    virtual void startPair() = 0;
    virtual void stopPair() = 0;
    virtual bool canSwitchPairDevice() const = 0;
    virtual void switchPairDevice() = 0;
    // While the pair runs and a member is on the stage: one button per member, iOS first.
    virtual std::vector<shell::PairFollow> pairFollowButtons() const { return {}; }
    virtual void followPairDevice(const std::string&) { }
};

} // namespace obrisk
