#pragma once

// What the emulator starter asks of the guest side: a tuned AVD's guest settings applied again after
// a cold boot, and snapshot starts planned and proven. The starter uses these unless it is given
// others.
//
//   starter.setGuestTrim(std::make_shared<GuestTrimAfterBoot>(EmulatorGuestTrim::shared()));
//   starter.setSnapshots(std::make_shared<SnapshotStarts>(EmulatorSnapshots::standard()));

#include "App/Emulator/EmulatorStartSteps.h"
#include "Devices/Android/Guest/EmulatorSnapshots.h"

namespace obrisk {

class EmulatorGuestTrim;
class ToolPaths;

class GuestTrimAfterBoot final : public GuestTrimReapplying {
public:
    explicit GuestTrimAfterBoot(EmulatorGuestTrim& trim) : trim_(trim) { }
    boost::asio::awaitable<void> reapply(std::string avd, std::string serial, std::stop_token stop) override;

private:
    EmulatorGuestTrim& trim_;
};

class SnapshotStarts final : public SnapshotBooting {
public:
    explicit SnapshotStarts(EmulatorSnapshots snapshots) : snapshots_(std::move(snapshots)) { }
    boost::asio::awaitable<EmulatorBootPlan> prepareBoot(std::string avd, std::string serial,
                                                         std::string name) override;
    boost::asio::awaitable<bool> resumed(std::string avd, std::string serial, int pid,
                                         EmulatorBootPlan plan) override;

private:
    EmulatorSnapshots snapshots_;
};

// The snapshots of the AVDs the fleet finds, through the bridge and SDK of `paths`.
EmulatorSnapshots fleetSnapshots(const ToolPaths& paths);

} // namespace obrisk
