#pragma once

// The shell's view of the app model: one collaborator per area of the shell's views (the inventory,
// the stage, the picture, device windows, commands, the live panel, tools, agents and the pair),
// each implementing that area's interface over the app model, with one list of observers they
// share. The app model's observed fields are told on to the shell's observers; commands that run
// as tasks start on the model's main executor and are cancelled when this goes.
//
//   DevicesShellModel shellModel(ShellParts::of(devices), screens);
//   ShellModel shell = shellModel.areas();                // what the views take
//   auto s = shell.inventory.observe([&] { view.refresh(); });
//   shell.inventory.select(*shell.inventory.target("sim:…"));   // the app model connects it
//
// Studio clips are recorded by the app's one Studio model, which follows this app model. What the
// app model does not hold (the agents' presence) comes from hooks the app sets, the iOS and Android
// pair from its operations, or reads as absent. Main thread only.

#include "App/Shell/ViewModel/ShellParts.h"
#include "App/ShellAreas/ShellModel.h"
#include "Runtime/Observable.h"

#include <memory>
#include <vector>

namespace obrisk {

class DevicesShellAgents;
class DevicesShellCommands;
class DevicesShellInventory;
class DevicesShellLivePanel;
class DevicesShellPair;
class DevicesShellPicture;
class DevicesShellStage;
class DevicesShellTools;
class DevicesShellWindows;
class ScreenMetrics;
class Settings;
class ShellChanges;
class ShellTasks;

class DevicesShellModel {
public:
    // `screens` tells the screen the stage window is on (none: no key window, no screen). The panes
    // are the model's, kept in the model's settings.
    explicit DevicesShellModel(ShellParts parts, std::shared_ptr<ScreenMetrics> screens = nullptr);
    ~DevicesShellModel();
    DevicesShellModel(const DevicesShellModel&) = delete;
    DevicesShellModel& operator=(const DevicesShellModel&) = delete;

    // Every area, for the views that compose the others.
    ShellModel areas() const;

    DevicesShellInventory& inventory() const noexcept { return *inventory_; }
    DevicesShellStage& stage() const noexcept { return *stage_; }
    DevicesShellPicture& picture() const noexcept { return *picture_; }
    DevicesShellWindows& windows() const noexcept { return *windows_; }
    DevicesShellCommands& commands() const noexcept { return *commands_; }
    DevicesShellLivePanel& live() const noexcept { return *live_; }
    DevicesShellTools& tools() const noexcept { return *tools_; }
    DevicesShellAgents& agents() const noexcept { return *agents_; }
    DevicesShellPair& pair() const noexcept { return *pair_; }

private:
    // Tells the shell's observers of every change of the app model's fields the shell reads.
    void watchModel();

    ShellParts parts_;
    std::unique_ptr<ShellChanges> changes_;
    std::unique_ptr<ShellTasks> tasks_;
    std::unique_ptr<DevicesShellInventory> inventory_;
    std::unique_ptr<DevicesShellStage> stage_;
    std::unique_ptr<DevicesShellPicture> picture_;
    std::unique_ptr<DevicesShellWindows> windows_;
    std::unique_ptr<DevicesShellCommands> commands_;
    std::unique_ptr<DevicesShellLivePanel> live_;
    std::unique_ptr<DevicesShellTools> tools_;
    std::unique_ptr<DevicesShellAgents> agents_;
    std::unique_ptr<DevicesShellPair> pair_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
