#pragma once

// What a popped-out device window shows, from the model: the header's name, link icon and pair
// line, the picture's opacity and whether it takes input, the card over it (the input-taken-over
// box, the reconnecting card or the ended card with Try Again), and the actions capsule's hardware
// and screenshot buttons with their refusals, and who controls the device for the agent strip.
//
//   DeviceWindowState state =
//       DeviceWindowState::of({inventory, stage, windows, live, pair, agents}, "sim:1");
//
// Main thread only (it reads the model). Light header.

#include "App/Kit/Look/ToolButtonLook.h"
#include "App/Shell/ViewModel/StageViewModel.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class ShellDeviceWindows;
class ShellInventory;
class ShellLivePanel;
class ShellPair;
class ShellStage;

struct DeviceWindowState {
    enum class Card : std::uint8_t { none, inputTakenOver, reconnecting, ended };
    struct Link {
        std::string symbol;
        std::string tooltip;
        std::string label;
        bool operator==(const Link&) const = default;
    };
    struct Hardware {
        shell::HardwareButton button;
        ToolButtonState state;
    };

    std::string name; // "Device" once it left the inventory
    std::optional<Link> link;
    bool pairLine = false;
    bool live = false;
    double pictureOpacity = 1;
    Card card = Card::none;
    StageCard cardContent; // for the reconnecting and ended cards
    std::vector<Hardware> hardware;
    ToolButtonState screenshot;
    AgentStatusItem agent; // the agent strip: nothing once the device left the inventory

    static constexpr double cardWidest = 300;
    static constexpr std::string_view notLive = "Connect the device first.";
    static constexpr std::string_view unsupportedButton =
        "This device does not support this hardware control.";
    static constexpr std::string_view tryAgainTooltip = "Connects again in the main window";

    // The areas a device window's state reads.
    struct Areas {
        ShellInventory& inventory;
        ShellStage& stage;
        ShellDeviceWindows& windows;
        ShellLivePanel& live;
        ShellPair& pair;
        ShellAgents& agents;
    };
    static DeviceWindowState of(const Areas& areas, const std::string& id);
};

} // namespace obrisk
