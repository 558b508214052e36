#pragma once

// The shell's stage over the app model: the shown device's phase and notices, the crash notice,
// installs, stale claims, input takeovers and reconnects, and why a feature is unavailable.
// Part of DevicesShellModel; main thread only.

#include "App/ShellAreas/ShellStage.h"

namespace obrisk {

struct ShellParts;
class ShellChanges;
class ShellTasks;

class DevicesShellStage final : public ShellStage {
public:
    DevicesShellStage(const ShellParts& parts, ShellChanges& changes, ShellTasks& tasks)
        : parts_(parts), changes_(changes), tasks_(tasks) { }

    Subscription observe(std::function<void()> changed) override;
    shell::ConnectionPhase phase() const override;
    void setPhase(shell::ConnectionPhase phase) override;
    bool isChoosingDevice() const override;
    std::optional<std::string> notice() const override;
    std::optional<std::string> androidIssue() const override;
    void clearNoticeSoon() override;
    bool crashNoticePending() const override;
    void dismissCrashNotice() override;
    void openFeedback() override;
    std::optional<std::string> installingFile() const override;
    std::optional<shell::StaleClaim> staleClaim() const override;
    void setStaleClaim(std::optional<shell::StaleClaim> claim) override;
    std::optional<std::string> releaseStaleClaim(const shell::StaleClaim& claim) override;
    bool simulatorInputTakenOver() const override;
    std::set<std::string> inputTakeovers() const override;
    void takeBackSimulatorInput(std::optional<std::string> id) override;
    void recheckSimulatorInput(std::optional<std::string> id) override;
    std::optional<shell::SessionReconnect>
    reconnectStatus(const std::optional<std::string>& id) const override;
    void stopReconnectingByPerson(const std::string& id) override;
    std::optional<std::string> unsupportedReason(shell::ControlFeature feature) const override;

private:
    const ShellParts& parts_;
    ShellChanges& changes_;
    ShellTasks& tasks_;
};

} // namespace obrisk
