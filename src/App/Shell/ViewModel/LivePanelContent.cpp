#include "App/Shell/ViewModel/LivePanelContent.h"

#include "App/Shell/ViewModel/HardwareControls.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellLivePanel.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/Status/LiveStatus.h"

namespace obrisk {

LivePanelContent LivePanelContent::of(const ShellInventory& inventory, const ShellStage& stage,
                                      ShellLivePanel& live) {
    LivePanelContent content;
    std::optional<shell::DeviceTarget> target = inventory.selectedTarget();
    if (target) {
        content.name = target->shownName();
        if (target->kind == shell::DeviceKind::iPhone || target->kind == shell::DeviceKind::simulator) {
            content.detail = target->detail;
        }
    }
    if (stage.isLive()) {
        content.greenDot = true;
        std::string id = inventory.selectedID().value_or(std::string());
        bool reconnecting = live.liveIsReconnecting(id);
        content.state = reconnecting ? State::reconnecting : State::live;
        content.stateText = reconnecting ? "Reconnecting" : "Live";
        content.since = live.liveSince(id);
    }
    if (LiveStatus* status = live.liveStatusModel()) {
        const DeviceVitals vitals = status->vitals.get();
        content.vitalsModel = vitals.model;
        content.vitalsOS = vitals.os;
        const StreamStatus stream = status->stream.get();
        const LiveShown shown = status->shown();
        const bool cableHelps = target && (target->kind == shell::DeviceKind::iPhone ||
                                           target->kind == shell::DeviceKind::androidPhone);
        const bool adjustable = shown.session && shown.session->adjustsQuality;
        content.advice = LinkAdvice{stream.slow, stream.lowered, cableHelps, adjustable}.text();
    }
    return content;
}

DeviceInfoContent DeviceInfoContent::of(const ShellInventory& inventory, ShellLivePanel& live) {
    DeviceInfoContent content;
    std::optional<shell::DeviceTarget> target = inventory.selectedTarget();
    if (!target) {
        return content;
    }
    content.rows.push_back({"Name", target->name});
    content.rows.push_back(
        {"Lane",
         std::string(
             ControlChoiceTraits<shell::DeviceKind>::rawValues[static_cast<std::size_t>(target->kind)])});
    if (LiveStatus* status = live.liveStatusModel()) {
        const DeviceVitals vitals = status->vitals.get();
        if (vitals.model) {
            content.rows.push_back({"Model", *vitals.model});
        }
        if (vitals.os) {
            content.rows.push_back({"OS", *vitals.os});
        }
    }
    if ((target->kind == shell::DeviceKind::iPhone || target->kind == shell::DeviceKind::simulator) &&
        !target->detail.empty()) {
        content.rows.push_back({"Software", target->detail});
    }
    if (std::optional<std::string> link = live.liveLinkName(target->id)) {
        content.rows.push_back({"Connection", *link});
    }
    return content;
}

std::string LivePanelContent::elapsed(std::chrono::system_clock::duration time) {
    // The same count as the recording's running time.
    return HardwareControls::elapsed(std::chrono::duration<double>(time).count());
}

} // namespace obrisk
