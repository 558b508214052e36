#include "App/Shell/ViewModel/DevicesShellStage.h"

#include "App/Model/Feedback/FeedbackModel.h"
#include "App/Model/Install/InstallModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/InputTakeBack.h"
#include "App/Model/Sessions/Reconnector.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Shared/DeviceOwnership.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellParts.h"
#include "App/Shell/ViewModel/ShellTasks.h"

#include <exception>

namespace obrisk {

Subscription DevicesShellStage::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

shell::ConnectionPhase DevicesShellStage::phase() const {
    return parts_.shown.phase.get();
}

void DevicesShellStage::setPhase(shell::ConnectionPhase phase) {
    parts_.shown.setPhase(std::move(phase));
}

bool DevicesShellStage::isChoosingDevice() const {
    return parts_.shown.isChoosingDevice();
}

std::optional<std::string> DevicesShellStage::notice() const {
    return parts_.shown.notice.get();
}

std::optional<std::string> DevicesShellStage::androidIssue() const {
    return parts_.inventory.androidIssue.get();
}

void DevicesShellStage::clearNoticeSoon() {
    ShownDeviceModel* shown = &parts_.shown;
    tasks_.run("clear notice", [shown](std::stop_token stop) { return shown->clearNoticeSoon(stop); });
}

bool DevicesShellStage::crashNoticePending() const {
    return parts_.feedback.crashNoticePending.get();
}

void DevicesShellStage::dismissCrashNotice() {
    parts_.feedback.dismissCrashNotice();
}

void DevicesShellStage::openFeedback() {
    parts_.feedback.openFeedback();
}

std::optional<std::string> DevicesShellStage::installingFile() const {
    return parts_.install.installingFile.get();
}

std::optional<shell::StaleClaim> DevicesShellStage::staleClaim() const {
    return parts_.shown.staleClaim.get();
}

void DevicesShellStage::setStaleClaim(std::optional<shell::StaleClaim> claim) {
    parts_.shown.setStaleClaim(std::move(claim));
}

std::optional<std::string> DevicesShellStage::releaseStaleClaim(const shell::StaleClaim& claim) {
    try {
        parts_.ownership.releaseStaleClaim(claim.resource, claim.pid);
        return std::nullopt;
    } catch (...) {
        return parts_.connector.describe(std::current_exception());
    }
}

bool DevicesShellStage::simulatorInputTakenOver() const {
    return parts_.takeBack.simulatorInputTakenOver();
}

std::set<std::string> DevicesShellStage::inputTakeovers() const {
    return parts_.takeBack.inputTakeovers.get();
}

void DevicesShellStage::takeBackSimulatorInput(std::optional<std::string> id) {
    parts_.takeBack.takeBackSimulatorInput(std::move(id));
}

void DevicesShellStage::recheckSimulatorInput(std::optional<std::string> id) {
    parts_.takeBack.recheckSimulatorInput(std::move(id));
}

std::optional<shell::SessionReconnect>
DevicesShellStage::reconnectStatus(const std::optional<std::string>& id) const {
    return parts_.reconnector.reconnectStatus(id);
}

void DevicesShellStage::stopReconnectingByPerson(const std::string& id) {
    parts_.reconnector.stopReconnectingByPerson(id);
}

std::optional<std::string> DevicesShellStage::unsupportedReason(shell::ControlFeature feature) const {
    return parts_.gate.unsupportedReason(feature);
}

} // namespace obrisk
