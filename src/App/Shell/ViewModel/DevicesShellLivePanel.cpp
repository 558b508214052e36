/*
 * Serves the live panel from the sessions and the live status, looking each session up by device
 * id on every call. Its own state is the device information flag and the readings object, which is
 * created when the panel first opens and then kept.
 */
#include "App/Shell/ViewModel/DevicesShellLivePanel.h"

#include "App/Model/Sessions/SessionsModel.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellParts.h"
#include "App/Status/LiveReadings.h"
#include "App/Status/LiveStatus.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

DevicesShellLivePanel::DevicesShellLivePanel(const ShellParts& parts, ShellChanges& changes)
    : parts_(parts), changes_(changes) { }

// Defined here, where LiveReadings is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
DevicesShellLivePanel::~DevicesShellLivePanel() = default;

Subscription DevicesShellLivePanel::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

std::optional<std::string> DevicesShellLivePanel::liveLinkName(const std::string& id) const {
    auto links = parts_.sessions.links.get();
    // A recorded link wins. An id with no entry, or an entry whose link is still empty, falls
    // through to the live backend, and without a backend there is no name.
    if (auto found = links.find(id); found != links.end() && found->second.link) {
        return found->second.link;
    }
    std::shared_ptr<DeviceBackend> backend = parts_.sessions.liveBackend(id);
    return backend ? backend->linkName() : std::nullopt;
}

std::optional<std::chrono::system_clock::time_point>
DevicesShellLivePanel::liveSince(const std::string& id) const {
    const auto& live = parts_.sessions.live();
    auto found = live.find(id);
    return found == live.end() ? std::nullopt : std::optional(found->second.started);
}

Clock& DevicesShellLivePanel::clock() const {
    return parts_.clock;
}

bool DevicesShellLivePanel::liveIsReconnecting(const std::string& id) const {
    std::shared_ptr<DeviceBackend> backend = parts_.sessions.liveBackend(id);
    return backend && backend->isReconnecting();
}

std::string DevicesShellLivePanel::liveDiagnostics() {
    return parts_.liveStatus.diagnostics();
}

void DevicesShellLivePanel::showDeviceInfo() {
    // The live panel is hidden before the dialog's flag is set, so the dialog's observers already
    // find the panel closed.
    parts_.liveStatus.showsLive.set(false);
    deviceInfoShown_.set(true);
}

LiveStatus* DevicesShellLivePanel::liveStatusModel() {
    return &parts_.liveStatus;
}

void DevicesShellLivePanel::followLiveReadings(bool open) {
    // Closing a panel that was never opened creates nothing. After the first opening the same
    // object is told to follow or stop, so open, close, open builds it once.
    if (!readings_) {
        if (!open) {
            return;
        }
        readings_ = std::make_unique<LiveReadings>(parts_.liveStatus, parts_.main.executor());
    }
    readings_->follow(open);
}

bool DevicesShellLivePanel::liveStatusShown() const {
    return parts_.liveStatus.showsLive.get();
}

void DevicesShellLivePanel::setLiveStatusShown(bool shown) {
    parts_.liveStatus.showsLive.set(shown);
}

bool DevicesShellLivePanel::streamIsSlow() const {
    return parts_.liveStatus.stream.get().slow;
}

} // namespace obrisk
