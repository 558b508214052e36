#include "App/Shell/ViewModel/DeviceWindowModel.h"

#include "App/Shell/ViewModel/HardwareControls.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellLivePanel.h"
#include "App/ShellAreas/ShellPair.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/Stage/StageCopy.h"

namespace obrisk {

DeviceWindowState DeviceWindowState::of(const Areas& areas, const std::string& id) {
    DeviceWindowState state;
    std::optional<shell::DeviceTarget> target = areas.inventory.target(id);
    state.name = target ? SessionStatus::shownName(*target) : std::string("Device");
    state.live = areas.inventory.liveIDs().contains(id);
    state.agent = AgentStatusItem::of(areas.agents, target, state.live);

    // The live backend's link first, else the inventory's.
    std::optional<std::string> link = areas.live.liveLinkName(id);
    if (!link && target) {
        link = target->linkName;
    }
    if (link) {
        state.link = *link == "Wi-Fi" ? Link{"wifi", "Connected over Wi-Fi", "Wi-Fi"}
                                      : Link{"cable.connector", "Connected by USB cable", "USB"};
    }
    shell::PairState pair = areas.pair.state();
    state.pairLine =
        pair.phase != shell::PairState::Phase::idle && (pair.iOSID == id || pair.androidID == id);

    state.pictureOpacity = state.live ? 1.0 : 0.45;
    if (state.live) {
        if (areas.stage.inputTakeovers().contains(id)) {
            state.card = Card::inputTakenOver;
        }
    } else if (std::optional<shell::SessionReconnect> reconnect = areas.stage.reconnectStatus(id)) {
        state.card = Card::reconnecting;
        state.cardContent.progress = true;
        state.cardContent.title = "Reconnecting";
        state.cardContent.detail = reconnect->detail();
        state.cardContent.buttons = {StageCard::Button::stop};
    } else {
        state.card = Card::ended;
        shell::PoppedOut popped = areas.windows.poppedOut();
        auto lost = popped.lost.find(id);
        std::string reason = lost == popped.lost.end() ? std::string() : lost->second;
        StageCopy::Split split = StageCopy::split(reason, "Connection lost");
        state.cardContent.symbol = StageCopy::symbol(split.title, "cable.connector.slash");
        state.cardContent.title = split.title;
        state.cardContent.detail = split.detail;
        state.cardContent.buttons = {StageCard::Button::tryAgainInMainWindow};
    }

    std::optional<ControlDeviceFormFactor> formFactor =
        target ? std::optional(target->formFactor()) : std::nullopt;
    for (const auto& group : HardwareControls::groups(formFactor, target ? target->supportedHardwareButtons()
                                                                         : shell::HardwareButtons{})) {
        for (shell::HardwareButton button : group) {
            std::optional<std::string> reason;
            if (!state.live) {
                reason = std::string(notLive);
            } else if (!target || !target->supportedHardwareButtons().contains(button)) {
                reason = std::string(unsupportedButton);
            }
            state.hardware.push_back({button,
                                      {.title = HardwareControls::title(button, formFactor),
                                       .symbol = HardwareControls::symbol(button, formFactor),
                                       .disabledReason = reason}});
        }
    }
    state.screenshot = {.title = "Screenshot",
                        .symbol = "camera",
                        .disabledReason = state.live ? std::nullopt : std::optional(std::string(notLive))};
    return state;
}

} // namespace obrisk
