#pragma once

// What the compact stage shows, derived from the model without a toolkit: when the toolbar and the
// action bar are up and how far they hug the picture (the chrome), the footer's two items, the
// picture's layers and which status card covers it, and each card's words and buttons. The stage's
// widgets draw exactly this.
//
//   bool up = StageChrome::chromeVisible(hovering, stage.phase(), paneShown, recording);
//   StageFooterItems footer = StageFooterItems::of({inventory, stage, picture, pair, agents});
//   StageLayers layers = StageLayers::of({inventory, stage, picture, windows, tools, agents}, hasSurface,
//                                        isDropTarget);
//   StageCard card = stageCardOf(inventory, stage, tools, layers.status);
//
// Each rule takes only the shell areas it reads. Main thread only (it reads the model). Light header.

#include "App/Kit/Look/StageMotion.h"
#include "App/Kit/Look/ToolButtonLook.h"
#include "App/Kit/StageCard.h"
#include "App/ShellAreas/ShellAgents.h"
#include "App/ShellAreas/ShellTypes.h"
#include "App/Stage/StageLayout.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ShellDeviceWindows;
class ShellInventory;
class ShellLivePanel;
class ShellPair;
class ShellPicture;
class ShellStage;
class ShellTools;

namespace StageChrome {

// The toolbar and action bar show while the pointer is over the stage, whenever the device is not
// live, while a tool pane is shown, or while the device is being recorded.
bool chromeVisible(bool hovering, const shell::ConnectionPhase& phase, bool paneShown, bool recording);

// How far the chrome moves in from the row's edges so it sits at the live picture's bezel: the
// picture's top inside the centre column's picture area (the row less the side slots and bands)
// less the bezel; 0 when not live, never below 0.
double pictureShift(bool live, std::optional<ShellSize> picture, ShellSize row, StageLayout::SideExtra extra);

// Keeps the chrome centred over the centre column when one side column is wider.
inline double horizontalShift(StageLayout::SideExtra extra) {
    return (extra.left - extra.right) * 0.5;
}

inline bool showsActionBar(bool chromeVisible, bool live, bool poppedOut) {
    return chromeVisible && live && !poppedOut;
}

} // namespace StageChrome

// Who controls a device: the pill of the agent that drives it, its lease being released or left
// unconfirmed, or, while the device is live, the agent's last finished call. The stage footer's left
// item and the agent strip of a device window.
struct AgentStatusItem {
    enum class Kind : std::uint8_t { none, agentPill, recentCall, label };

    Kind kind = Kind::none;
    std::string deviceName;
    std::optional<shell::AgentActivity> activity; // for the pill
    std::optional<shell::AgentCall> call; // the pill's last action, or the recent call
    std::string label; // "Releasing <name>…", "Release unconfirmed on <name>"
    bool operator==(const AgentStatusItem&) const = default;

    static AgentStatusItem of(ShellAgents& agents, const std::optional<shell::DeviceTarget>& target,
                              bool live);
};

// The footer under the picture: who controls the device (left) and the most urgent status (right).
struct StageFooterItems {
    using Left = AgentStatusItem::Kind;
    enum class Right : std::uint8_t { none, urlField, message, crashNotice, pairLine };

    AgentStatusItem agent; // for the shown device
    Right right = Right::none;
    std::string message; // the notice, else the Android issue

    static constexpr double spacing = 8;
    static constexpr double widest = 612;

    // The areas the footer's items read.
    struct Areas {
        ShellInventory& inventory;
        ShellStage& stage;
        ShellPicture& picture;
        ShellPair& pair;
        ShellAgents& agents;
    };
    static StageFooterItems of(const Areas& areas);

    // How an item comes and goes: who controls the device changes with the quick spring (the
    // agent's pill also grows from 0.9); the right-hand items with the gentle one, the URL field
    // rising from below, a message or the pair line dropping from above, the crash notice fading.
    struct Motion {
        StageMotion::Spring spring;
        StageMotion::Transition transition;
    };
    static constexpr double moveDistance = 40; // the footer's band
    static Motion motionOf(Left item);
    static Motion motionOf(Right item);
    // The whole row moves with a change: an item that stays slides to its new place on the spring of
    // what changed beside it, the quick one when who controls the device changed, else the gentle one.
    static StageMotion::Spring rowSpring(bool agentChanged) {
        return agentChanged ? StageMotion::quick : StageMotion::gentle;
    }
};

// The picture's layers, bottom to top, and which status card covers it.
struct StageLayers {
    enum class Status : std::uint8_t {
        none,
        reconnecting,
        lost,
        failed,
        unsupported,
        idle,
        connecting,
        poppedOut,
    };

    bool picture = false;
    double pictureOpacity = 1;
    bool pictureTakesInput = true;
    bool touchMarks = false; // show-touches on, live and the stage window visible
    bool dropCard = false;
    bool inputBox = false;
    // The inspector's overlay over the picture: its pane is open and offered, and usable now.
    bool inspectorOverlay = false;
    Status status = Status::none;
    std::optional<shell::GrantRequest> prompt; // the first pending agent grant request

    static constexpr double unsupportedCardWidth = 340;
    static constexpr double cardInset = 24;

    // The areas the layers read.
    struct Areas {
        ShellInventory& inventory;
        ShellStage& stage;
        ShellPicture& picture;
        ShellDeviceWindows& windows;
        ShellTools& tools;
        ShellAgents& agents;
    };
    static StageLayers of(const Areas& areas, bool hasSurface, bool isDropTarget);

    // A new picture fades in growing from 0.97 about its centre, on the gentle spring; the lost
    // phase's dim follows the phase on the quick one. Both are one opacity on the picture, so the
    // look multiplies them: `entered` is how far the picture has come in, `dim` its opacity for
    // the phase (either may overshoot a little on its spring; the opacity stays within 0..1).
    static constexpr StageMotion::Transition pictureTransition = StageMotion::scaled(0.97);
    static constexpr StageMotion::Spring pictureSpring = StageMotion::gentle;
    static constexpr StageMotion::Spring dimSpring = StageMotion::quick;
    static StageMotion::Look pictureLook(double entered, double dim, bool reducedMotion);
    // The stage's changes move on the spring of what changed: a device going to or coming back
    // from its own window on the gentle one; the phase, a reconnect's progress, taken-over input, a
    // hovering drag and an install on the quick one.
    static constexpr StageMotion::Spring cardSpring = StageMotion::quick;
    static constexpr StageMotion::Spring statusSpring(bool poppedOutChanged) {
        return poppedOutChanged ? StageMotion::gentle : StageMotion::quick;
    }
    // While a drag hovers: accepted only in developer mode on a live device.
    static bool acceptsDrop(ShellStage& stage, ShellTools& tools);
};

// The status card the stage shows for a status.
StageCard stageCardOf(ShellInventory& inventory, ShellStage& stage, ShellTools& tools,
                      StageLayers::Status status);
// Runs a card button's action on the model; `showWindow` brings a device's window to the front.
void pressStageCard(ShellInventory& inventory, ShellStage& stage, ShellDeviceWindows& windows,
                    StageCard::Button button, const std::function<void(const std::string&)>& showWindow);

// How the shown device's connection reads in the toolbar's status pill.
struct SessionStatus {
    enum class Colour : std::uint8_t { green, orange, red, secondary };
    std::string text;
    Colour colour = Colour::secondary;
    std::optional<std::string> symbol; // none: a plain dot
    std::optional<std::string> detail;
    bool operator==(const SessionStatus&) const = default;

    static SessionStatus of(ShellInventory& inventory, ShellStage& stage);
    // The name the toolbar shows for a device: an emulator's underscores read as spaces.
    static std::string shownName(const shell::DeviceTarget& target);
};

// The live status pill: a button that opens the live panel while the device is live in developer
// mode, else a label whose tooltip carries the status detail.
struct LiveStatusPill {
    bool interactive = false;
    bool slow = false;
    std::string tooltip;
    std::string accessibilityLabel;

    static LiveStatusPill of(ShellStage& stage, ShellTools& tools, ShellLivePanel& live,
                             const SessionStatus& status);
};

// The floating toolbar's items, left to right.
struct ToolbarItems {
    enum class Item : std::uint8_t { devices, title, divider, openURL, inspect, studio, disconnect };
    std::vector<Item> items;

    static ToolbarItems of(ShellStage& stage, ShellTools& tools, bool showsDevices);
    // The areas the buttons read.
    struct Areas {
        ShellStage& stage;
        ShellPicture& picture;
        ShellDeviceWindows& windows;
        ShellTools& tools;
    };
    // The tool button of an item (not for the title, the divider and the Studio control).
    static ToolButtonState button(const Areas& areas, Item item);
};

} // namespace obrisk
