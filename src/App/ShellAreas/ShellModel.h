#pragma once

// The shell's view of the app model, one small interface per area, bundled for the composition
// root and for what composes every area (the root view, the menus). Any other view takes just the
// interfaces it reads; the app implements each over the app model (DevicesShellModel), and tests
// implement them with plain fields.
//
//   ShellModel model = shellModel.areas();
//   auto s = model.inventory.observe([&] { view.refresh(); });   // after any change the views read
//   if (model.stage.isLive()) model.commands.press(shell::HardwareButton::home);
//
// A bundle of references: it refers to the areas, which outlive it. Main thread only. Light
// header.

#include "App/ShellAreas/ShellTypes.h"

namespace obrisk {

class ShellAgents;
class ShellDeviceCommands;
class ShellDeviceWindows;
class ShellInventory;
class ShellLivePanel;
class ShellPair;
class ShellPicture;
class ShellStage;
class ShellTools;

struct ShellModel {
    ShellInventory& inventory; // the rows and the selection
    ShellStage& stage; // the shown device's phase, notices and cards
    ShellPicture& picture; // the picture, its size and the view options
    ShellDeviceWindows& windows; // devices in windows of their own
    ShellDeviceCommands& commands; // commands to the device in front
    ShellLivePanel& live; // the live panel and the device information
    ShellTools& tools; // developer mode, panes, inspection, Studio, fleet
    ShellAgents& agents; // agents driving devices, consent prompts
    ShellPair& pair; // the iOS + Android pair
};

} // namespace obrisk
