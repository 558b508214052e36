#include "App/Shell/ViewModel/StageViewModel.h"

#include "App/ShellAreas/ShellAgents.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellLivePanel.h"
#include "App/ShellAreas/ShellPair.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/ShellAreas/ShellTools.h"
#include "App/Stage/StageCopy.h"

#include <algorithm>

namespace obrisk {

bool StageChrome::chromeVisible(bool hovering, const ConnectionPhase& phase, bool paneShown, bool recording) {
    return hovering || !phase.is(ConnectionPhase::Kind::live) || paneShown || recording;
}

double StageChrome::pictureShift(bool live, std::optional<ShellSize> picture, ShellSize row,
                                 StageLayout::SideExtra extra) {
    if (!live) {
        return 0;
    }
    ShellSize area{row.width - StageLayout::sideSlots - extra.left - extra.right,
                   row.height - StageLayout::bands};
    std::optional<ShellRect> fitted = PictureGeometry::rect(picture.value_or(ShellSize{}), area);
    if (!fitted) {
        return 0;
    }
    return std::max(fitted->y - StageLayout::bezel, 0.0);
}

AgentStatusItem AgentStatusItem::of(ShellAgents& agents, const std::optional<shell::DeviceTarget>& target,
                                    bool live) {
    AgentStatusItem item;
    if (!target) {
        return item;
    }
    item.deviceName = target->shownName();
    if (std::optional<shell::AgentActivity> activity = agents.agentActivity(target)) {
        item.kind = Kind::agentPill;
        item.call = agents.lastAgentCall(*target, activity->leaseID);
        item.activity = std::move(activity);
    } else if (std::optional<shell::LeaseState> lease = agents.leaseState(*target)) {
        if (*lease == shell::LeaseState::releasing) {
            item.kind = Kind::label;
            item.label = "Releasing " + target->shownName() + "…";
        } else if (*lease == shell::LeaseState::retained) {
            item.kind = Kind::label;
            item.label = "Release unconfirmed on " + target->shownName();
        }
    } else if (live) {
        // Only a finished call is shown; one still running has its pill or nothing.
        std::optional<shell::AgentCall> call = agents.lastAgentCall(*target, std::nullopt);
        if (call && call->duration) {
            item.kind = Kind::recentCall;
            item.call = call;
        }
    }
    return item;
}

StageFooterItems::Motion StageFooterItems::motionOf(Left item) {
    // The agent pill and the recent-action badge grow in from 0.9 as they fade (a plain fade under
    // reduced motion).
    if (item == Left::agentPill || item == Left::recentCall) {
        return {StageMotion::quick, StageMotion::scaled(0.9)};
    }
    return {StageMotion::quick, StageMotion::fade};
}

StageFooterItems::Motion StageFooterItems::motionOf(Right item) {
    switch (item) {
    case Right::urlField:
        return {StageMotion::gentle, StageMotion::fromBottom(moveDistance)};
    case Right::message:
    case Right::pairLine:
    case Right::crashNotice: // the crash notice comes down from the top as it does everywhere
        return {StageMotion::gentle, StageMotion::fromTop(moveDistance)};
    case Right::none:
        break;
    }
    return {StageMotion::gentle, StageMotion::fade};
}

StageFooterItems StageFooterItems::of(const Areas& areas) {
    StageFooterItems items;
    std::optional<shell::DeviceTarget> target = areas.inventory.selectedTarget();
    items.agent = AgentStatusItem::of(areas.agents, target, areas.stage.isLive());
    std::optional<std::string> message =
        areas.stage.notice() ? areas.stage.notice() : areas.stage.androidIssue();
    if (areas.picture.showsURLEntry()) {
        items.right = Right::urlField;
    } else if (message) {
        items.right = Right::message;
        items.message = *message;
    } else if (areas.stage.crashNoticePending()) {
        items.right = Right::crashNotice;
    } else if (areas.pair.state().phase != shell::PairState::Phase::idle &&
               items.agent.kind != Left::agentPill) {
        items.right = Right::pairLine;
    }
    return items;
}

bool StageLayers::acceptsDrop(ShellStage& stage, ShellTools& tools) {
    return tools.developerMode() && stage.isLive();
}

StageMotion::Look StageLayers::pictureLook(double entered, double dim, bool reducedMotion) {
    StageMotion::Look look = StageMotion::look(pictureTransition, entered, reducedMotion);
    look.opacity *= std::clamp(dim, 0.0, 1.0);
    return look;
}

StageLayers StageLayers::of(const Areas& areas, bool hasSurface, bool isDropTarget) {
    StageLayers layers;
    ConnectionPhase phase = areas.stage.phase();
    bool live = phase.is(ConnectionPhase::Kind::live);
    bool lost = phase.is(ConnectionPhase::Kind::lost);
    layers.picture = hasSurface;
    layers.pictureOpacity = lost ? 0.45 : 1;
    layers.pictureTakesInput = !lost;
    layers.touchMarks = areas.picture.showsTouches() && live && areas.picture.isStageVisible();
    layers.dropCard =
        areas.tools.developerMode() && (isDropTarget || areas.stage.installingFile().has_value());
    layers.inputBox = areas.stage.simulatorInputTakenOver() && live;
    PaneStore& panes = areas.tools.panes();
    layers.inspectorOverlay =
        panes.isOpen(ToolPanel::inspector) && panes.offers(ToolPanel::inspector) &&
        (panes.hasLiveDevice.get() || !PaneDescriptor::lookup(ToolPanel::inspector).needsLiveDevice);
    if (!live || areas.windows.selectedIsPoppedOut()) {
        std::optional<std::string> selected = areas.inventory.selectedID();
        if (selected && areas.stage.reconnectStatus(selected)) {
            layers.status = Status::reconnecting;
        } else {
            switch (phase.kind) {
            case ConnectionPhase::Kind::lost:
                layers.status = Status::lost;
                break;
            case ConnectionPhase::Kind::failed:
                layers.status = Status::failed;
                break;
            case ConnectionPhase::Kind::unsupported:
                layers.status = Status::unsupported;
                break;
            case ConnectionPhase::Kind::idle:
                layers.status = Status::idle;
                break;
            case ConnectionPhase::Kind::connecting:
                layers.status = Status::connecting;
                break;
            case ConnectionPhase::Kind::live:
                layers.status = selected && areas.windows.poppedOut().ids.contains(*selected)
                                    ? Status::poppedOut
                                    : Status::none;
                break;
            }
        }
    }
    std::vector<shell::GrantRequest> prompts = areas.agents.grantRequests();
    if (!prompts.empty()) {
        layers.prompt = prompts.front();
    }
    return layers;
}

StageCard stageCardOf(ShellInventory& inventory, ShellStage& stage, ShellTools& tools,
                      StageLayers::Status status) {
    using Button = StageCard::Button;
    StageCard card;
    std::optional<shell::DeviceTarget> target = inventory.selectedTarget();
    ConnectionPhase phase = stage.phase();
    auto message = [&](std::string_view fallbackTitle, std::string_view fallbackSymbol) {
        StageCopy::Split split = StageCopy::split(phase.text, fallbackTitle);
        card.symbol = StageCopy::symbol(split.title, fallbackSymbol);
        card.title = split.title;
        card.detail = split.detail;
    };
    switch (status) {
    case StageLayers::Status::none:
        break;
    case StageLayers::Status::reconnecting: {
        card.progress = true;
        card.title = "Reconnecting";
        if (std::optional<shell::SessionReconnect> reconnect =
                stage.reconnectStatus(inventory.selectedID())) {
            card.detail = reconnect->detail();
        }
        card.buttons = {Button::stop};
        break;
    }
    case StageLayers::Status::lost:
        message("Connection lost", "cable.connector.slash");
        // A device listed as stopped or blocked cannot be tried again until it is ready.
        if (target && target->availability.isReady()) {
            card.buttons = {Button::tryAgain};
        }
        break;
    case StageLayers::Status::failed:
        message("Can't connect", "exclamationmark.triangle");
        if (std::optional<shell::StaleClaim> claim = stage.staleClaim()) {
            // The message above usually says already who quit; the card says each sentence once.
            std::string quit = claim->owner + " quit while it had this device open.";
            std::string advice = "Connect only if nothing else is using it.";
            bool told = card.detail && card.detail->find(quit) != std::string::npos;
            card.note = told ? advice : quit + " " + advice;
            card.buttons = {Button::connectAnyway};
        } else if (target) {
            card.buttons = {Button::tryAgain};
        }
        break;
    case StageLayers::Status::unsupported:
        message("Not supported yet", "rectangle.dashed");
        card.note = "Use Xcode Device Hub";
        card.noteSymbol = "arrow.up.forward.app";
        break;
    case StageLayers::Status::idle:
        card.symbol = "iphone.gen3";
        // The idle and connecting cards name the target by its own name; a card of a device that
        // left the stage names it as the toolbar does.
        if (target) {
            card.title = target->name;
            card.detail = "Click it in the list to connect.";
        } else {
            card.title = tools.developerMode() ? "Pick a device" : "Choose a phone";
        }
        break;
    case StageLayers::Status::connecting:
        card.progress = true;
        card.detail = target ? target->name : std::string();
        break;
    case StageLayers::Status::poppedOut:
        card.symbol = "macwindow.on.rectangle";
        card.title = "Open in its own window";
        if (target) {
            card.detail = target->shownName();
        }
        card.buttons = {Button::showWindow, Button::bringBack};
        break;
    }
    return card;
}

void pressStageCard(ShellInventory& inventory, ShellStage& stage, ShellDeviceWindows& windows,
                    StageCard::Button button, const std::function<void(const std::string&)>& showWindow) {
    using Button = StageCard::Button;
    std::optional<std::string> selected = inventory.selectedID();
    switch (button) {
    case Button::tryAgain:
        if (std::optional<shell::DeviceTarget> target = inventory.selectedTarget()) {
            inventory.select(*target);
        }
        break;
    case Button::connectAnyway: {
        std::optional<shell::StaleClaim> claim = stage.staleClaim();
        if (!claim) {
            break;
        }
        // The claim goes first, so a second click cannot release it twice.
        stage.setStaleClaim(std::nullopt);
        if (std::optional<std::string> error = stage.releaseStaleClaim(*claim)) {
            stage.setPhase(ConnectionPhase::failed(*error));
        } else {
            inventory.select(claim->target);
        }
        break;
    }
    case Button::stop:
        if (selected) {
            stage.stopReconnectingByPerson(*selected);
        }
        break;
    case Button::showWindow:
        if (selected && showWindow) {
            showWindow(*selected);
        }
        break;
    case Button::bringBack:
    case Button::tryAgainInMainWindow:
        if (selected) {
            windows.bringBack(*selected);
        }
        break;
    case Button::takeBack:
        stage.takeBackSimulatorInput(std::nullopt);
        break;
    case Button::checkAgain:
        stage.recheckSimulatorInput(std::nullopt);
        break;
    }
}

std::string SessionStatus::shownName(const shell::DeviceTarget& target) {
    return target.shownName();
}

SessionStatus SessionStatus::of(ShellInventory& inventory, ShellStage& stage) {
    ConnectionPhase phase = stage.phase();
    bool live = phase.is(ConnectionPhase::Kind::live);
    if (!live) {
        if (std::optional<shell::SessionReconnect> reconnect =
                stage.reconnectStatus(inventory.selectedID())) {
            return {"Reconnecting", Colour::orange, "arrow.triangle.2.circlepath", reconnect->detail()};
        }
    }
    switch (phase.kind) {
    case ConnectionPhase::Kind::lost:
        return {"Disconnected", Colour::orange, "cable.connector.slash", phase.text};
    case ConnectionPhase::Kind::failed:
        return {"Needs attention", Colour::red, "exclamationmark.triangle", phase.text};
    case ConnectionPhase::Kind::unsupported:
        return {"Unsupported", Colour::secondary, "rectangle.dashed", phase.text};
    case ConnectionPhase::Kind::idle:
        return {"Not connected", Colour::secondary, std::nullopt, std::nullopt};
    case ConnectionPhase::Kind::connecting:
        return {"Connecting", Colour::secondary, std::nullopt, std::nullopt};
    case ConnectionPhase::Kind::live:
        return {"Live", Colour::green, std::nullopt, std::nullopt};
    }
    return {};
}

LiveStatusPill LiveStatusPill::of(ShellStage& stage, ShellTools& tools, ShellLivePanel& live,
                                  const SessionStatus& status) {
    LiveStatusPill pill;
    pill.interactive = stage.isLive() && tools.developerMode();
    pill.slow = pill.interactive && live.streamIsSlow();
    if (pill.interactive) {
        pill.tooltip = "Live status and connection details";
        pill.accessibilityLabel = pill.slow ? "Live, slow connection" : "Live status";
    } else {
        pill.tooltip = status.text;
        if (status.detail) {
            pill.tooltip += ". " + StageCopy::oneLine(*status.detail);
        }
        pill.accessibilityLabel = pill.tooltip;
    }
    return pill;
}

ToolbarItems ToolbarItems::of(ShellStage& stage, ShellTools& tools, bool showsDevices) {
    ToolbarItems bar;
    if (showsDevices) {
        bar.items.push_back(Item::devices);
    }
    bar.items.push_back(Item::title);
    if (!stage.isLive()) {
        return bar;
    }
    bar.items.push_back(Item::divider);
    bool developer = tools.developerMode();
    if (developer) {
        bar.items.push_back(Item::openURL);
        bar.items.push_back(Item::inspect);
    }
    // A Studio clip being recorded keeps its control after developer tools are turned off.
    if (developer || tools.isStudioRecording()) {
        bar.items.push_back(Item::studio);
    }
    bar.items.push_back(Item::disconnect);
    return bar;
}

ToolButtonState ToolbarItems::button(const Areas& areas, Item item) {
    switch (item) {
    case Item::devices:
        return {.title = "Devices", .symbol = "sidebar.left", .active = areas.picture.showsDevices()};
    case Item::openURL:
        return {.title = "Open URL",
                .symbol = "link",
                .active = areas.picture.showsURLEntry(),
                .disabledReason = areas.stage.unsupportedReason(shell::ControlFeature::openURL)};
    case Item::inspect: {
        bool inspecting = areas.tools.isInspecting();
        std::optional<std::string> reason = areas.stage.unsupportedReason(shell::ControlFeature::inspector);
        if (!reason && areas.windows.selectedIsPoppedOut()) {
            reason = "Bring the device back to the main window first.";
        }
        return {.title = inspecting ? "Stop inspecting" : "Inspect elements",
                .symbol = "scope",
                .active = inspecting,
                .disabledReason = reason};
    }
    case Item::studio: {
        bool recording = areas.tools.isStudioRecording();
        return {.title = recording ? "Stop Studio clip" : "Record Studio clip",
                .symbol = recording ? "stop.circle.fill" : "film",
                .active = recording};
    }
    case Item::disconnect:
        return {.title = "Disconnect", .symbol = "xmark"};
    default:
        return {};
    }
}

} // namespace obrisk
