#include "App/Shell/ViewModel/LivePanelContent.h"

#include "App/Shell/ViewModel/HardwareControls.h"

namespace obrisk {

LivePanelContent LivePanelContent::of(ShellModel& model) {
    LivePanelContent content;
    std::optional<shell::DeviceTarget> target = model.selectedTarget();
    if (target) {
        content.name = target->name;
        if (target->kind == shell::DeviceKind::iPhone || target->kind == shell::DeviceKind::simulator) {
            content.detail = target->detail;
        }
    }
    if (model.isLive()) {
        content.greenDot = true;
        std::string id = model.selectedID().value_or(std::string());
        bool reconnecting = model.liveIsReconnecting(id);
        content.state = reconnecting ? State::reconnecting : State::live;
        content.stateText = reconnecting ? "Reconnecting" : "Live";
        content.since = model.liveSince(id);
    }
    return content;
}

DeviceInfoContent DeviceInfoContent::of(ShellModel& model) {
    DeviceInfoContent content;
    std::optional<shell::DeviceTarget> target = model.selectedTarget();
    if (!target) {
        return content;
    }
    content.rows.push_back({"Name", target->name});
    content.rows.push_back(
        {"Lane",
         std::string(
             ControlChoiceTraits<shell::DeviceKind>::rawValues[static_cast<std::size_t>(target->kind)])});
    if (target->kind == shell::DeviceKind::iPhone || target->kind == shell::DeviceKind::simulator) {
        content.rows.push_back({"", target->detail});
    }
    if (std::optional<std::string> link = model.liveLinkName(target->id)) {
        content.rows.push_back({"Connection", *link});
    }
    return content;
}

std::string LivePanelContent::elapsed(std::chrono::system_clock::duration time) {
    // The same count as the recording's running time.
    return HardwareControls::elapsed(std::chrono::duration<double>(time).count());
}

} // namespace obrisk
