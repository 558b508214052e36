#include "App/Shell/ViewModel/LivePanelContent.h"

#include <cstdio>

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
    long long total = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    total = total < 0 ? 0 : total;
    long long hours = total / 3600;
    long long minutes = total / 60 % 60;
    long long seconds = total % 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    }
    return text;
}

} // namespace obrisk
