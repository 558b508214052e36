#include "App/Shell/ViewModel/MainMenu.h"

#include "App/Shell/ViewModel/HardwareControls.h"
#include "App/ShellAreas/ShellAgents.h"
#include "App/ShellAreas/ShellDeviceCommands.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellModel.h"
#include "App/ShellAreas/ShellPair.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/ShellAreas/ShellTools.h"
#include "App/Stage/DeviceShortcut.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace obrisk {

namespace mainmenu_detail {

namespace Mask = ShortcutMask;

// The chords a Linux desktop leaves to applications: Ctrl, Ctrl+Alt and Ctrl+Shift with a key. Super
// (the control mask) belongs to the desktop, so no item uses it.
constexpr std::uint32_t optionCommand = Mask::option | Mask::command;
constexpr std::uint32_t shiftCommand = Mask::shift | Mask::command;

MenuItem separator() {
    MenuItem item;
    item.separator = true;
    return item;
}

MenuItem command(std::string title, std::string key, std::uint32_t modifiers, std::function<bool()> when,
                 std::function<void()> run, MenuVisibility visibility = MenuVisibility::always) {
    MenuItem item;
    item.title = std::move(title);
    item.modifiers = key.empty() ? 0 : modifiers;
    item.key = std::move(key);
    item.enabled = when ? std::move(when) : [] { return true; };
    item.run = std::move(run);
    item.visibility = visibility;
    return item;
}

MenuItem deviceCommand(std::string title, DeviceShortcut::Case shortcut, std::function<bool()> when,
                       std::function<void()> run, MenuVisibility visibility = MenuVisibility::always) {
    return command(std::move(title), DeviceShortcut::keyText(shortcut), DeviceShortcut::modifiers(shortcut),
                   std::move(when), std::move(run), visibility);
}

MenuItem standard(std::string title, StandardAction action, std::string key,
                  std::uint32_t modifiers = Mask::command) {
    MenuItem item;
    item.title = std::move(title);
    item.standard = action;
    item.key = std::move(key);
    item.modifiers = modifiers;
    return item;
}

MenuItem withTooltip(MenuItem item, std::string tooltip) {
    item.tooltip = std::move(tooltip);
    return item;
}

// The key letter of each tool panel that has one (with Ctrl+Alt).
std::string panelKey(ToolPanel panel) {
    switch (panel) {
    case ToolPanel::inspector:
        return "i";
    case ToolPanel::logs:
        return "l";
    case ToolPanel::state:
        return "s";
    case ToolPanel::conditions:
        return "e";
    case ToolPanel::apps:
        return "a";
    case ToolPanel::appData:
        return "d";
    case ToolPanel::saved:
        return "k";
    case ToolPanel::network:
        return "n";
    case ToolPanel::build:
        return "b";
    case ToolPanel::caches:
        return "c";
    default:
        return {};
    }
}

} // namespace mainmenu_detail

char32_t MenuItem::keyCharacter() const {
    if (key.empty()) {
        return 0;
    }
    auto byte = [&](std::size_t index) {
        return static_cast<char32_t>(static_cast<unsigned char>(key[index]));
    };
    char32_t first = byte(0);
    if (first < 0x80) {
        return first;
    }
    if ((first & 0xE0) == 0xC0 && key.size() >= 2) {
        return ((first & 0x1F) << 6) | (byte(1) & 0x3F);
    }
    if ((first & 0xF0) == 0xE0 && key.size() >= 3) {
        return ((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    }
    if ((first & 0xF8) == 0xF0 && key.size() >= 4) {
        return ((first & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
    return 0;
}

std::string MenuItem::shortcutGlyphs() const {
    char32_t character = keyCharacter();
    return character == 0 ? std::string() : DeviceShortcut::glyphs(character, modifiers);
}

MainMenu::MainMenu(ShellModel model, MenuHost host) : model_(model), host_(std::move(host)) {
    menus_.push_back(applicationMenu());
    menus_.push_back(editMenu());
    menus_.push_back(deviceMenu());
    menus_.push_back(viewMenu());
    menus_.push_back(Menu{"Go", {}});
    menus_.push_back(helpMenu());
    rebuildGo();
}

Menu MainMenu::applicationMenu() {
    using namespace mainmenu_detail;
    Menu menu{std::string(appTitle), {}};
    menu.items.push_back(command("About Obrisk Devices", {}, 0, nullptr, [this] {
        if (host_.showAbout) {
            host_.showAbout();
        }
    }));
    menu.items.push_back(command(
        "Check for Updates…", {}, 0,
        [this] { return host_.canCheckForUpdates && host_.canCheckForUpdates(); },
        [this] {
            if (host_.checkForUpdates) {
                host_.checkForUpdates();
            }
        }));
    menu.items.push_back(separator());
    menu.items.push_back(standard("Hide Obrisk Devices", StandardAction::hide, "h"));
    // No "Hide Others": on this desktop other programs' windows are not an app's to hide.
    menu.items.push_back(separator());
    menu.items.push_back(command("Quit Obrisk Devices", "q", Mask::command, nullptr, [this] {
        if (host_.quit) {
            host_.quit();
        }
    }));
    return menu;
}

Menu MainMenu::editMenu() {
    using namespace mainmenu_detail;
    Menu menu{"Edit", {}};
    menu.items.push_back(standard("Cut", StandardAction::cut, "x"));
    menu.items.push_back(standard("Copy", StandardAction::copy, "c"));
    menu.items.push_back(standard("Paste", StandardAction::paste, "v"));
    menu.items.push_back(standard("Select All", StandardAction::selectAll, "a"));
    menu.items.push_back(separator());
    menu.items.push_back(command(
        "Type Clipboard on Device", "v", optionCommand,
        [this] { return !model_.stage.unsupportedReason(ControlFeature::typing); },
        [this] { model_.commands.pasteAsTyping(); }));
    return menu;
}

Menu MainMenu::deviceMenu() {
    using namespace mainmenu_detail;
    using Case = DeviceShortcut::Case;
    const ShellModel m = model_;
    auto canPress = [m](HardwareButton button) {
        return [m, button] { return m.stage.isLive() && m.commands.canPress(button); };
    };
    auto press = [m](HardwareButton button) { return [m, button] { m.commands.press(button); }; };
    auto gesture = [m](std::string name) {
        return std::pair<std::function<bool()>, std::function<void()>>{
            [m, name] { return m.commands.canPerformSystemGesture(name); },
            [m, name] { m.commands.performSystemGesture(name); }};
    };
    auto live = [m] { return m.stage.isLive(); };
    auto managedSelection = [m]() -> std::optional<shell::DeviceTarget> {
        std::optional<shell::DeviceTarget> target = m.inventory.selectedTarget();
        if (!target || !m.tools.fleetCanManage(*target)) {
            return std::nullopt;
        }
        return target;
    };

    Menu menu{"Device", {}};
    auto& items = menu.items;
    items.push_back(
        deviceCommand("Home", Case::home, canPress(HardwareButton::home), press(HardwareButton::home)));
    // While text is edited, Ctrl+Backspace deletes in the field rather than pressing Back.
    items.push_back(withTooltip(deviceCommand(
                                    "Back", Case::back,
                                    [this, m] {
                                        return m.stage.isLive() &&
                                               m.commands.canPress(HardwareButton::back) &&
                                               !(host_.editingText && host_.editingText());
                                    },
                                    press(HardwareButton::back)),
                                "Android's Back button."));
    auto [switcherWhen, switcherRun] = gesture("app_switcher");
    items.push_back(deviceCommand("App Switcher", Case::appSwitcher, switcherWhen, switcherRun));
    items.push_back(withTooltip(command(
                                    "Siri", {}, 0, [] { return false; }, [] {}, MenuVisibility::developer),
                                "No lane has a verified Siri input path."));
    // Android pulls the same shades down under its own names.
    struct Gesture {
        const char* title;
        const char* androidTitle;
        const char* name;
    };
    for (Gesture each : {Gesture{"Control Center", "Quick Settings", "control_center"},
                         Gesture{"Notification Center", "Notifications", "notification_center"},
                         Gesture{"Spotlight", "Spotlight", "spotlight"}}) {
        auto [when, run] = gesture(each.name);
        MenuItem item = command(each.title, {}, 0, when, run);
        item.dynamicTitle = [m, each] {
            std::optional<shell::DeviceTarget> shown = m.inventory.selectedTarget();
            return std::string(shown && shell::isAndroid(shown->kind) ? each.androidTitle : each.title);
        };
        items.push_back(std::move(item));
    }
    items.push_back(
        deviceCommand("Lock", Case::lock, canPress(HardwareButton::lock), press(HardwareButton::lock)));
    items.push_back(deviceCommand("Volume Up", Case::volumeUp, canPress(HardwareButton::volumeUp),
                                  press(HardwareButton::volumeUp)));
    items.push_back(deviceCommand("Volume Down", Case::volumeDown, canPress(HardwareButton::volumeDown),
                                  press(HardwareButton::volumeDown)));
    for (HardwareButton button :
         {HardwareButton::sideButton, HardwareButton::crownUp, HardwareButton::crownDown}) {
        items.push_back(
            command(HardwareControls::title(button, std::nullopt), {}, 0, canPress(button), press(button)));
    }
    items.push_back(deviceCommand(
        "Shake", Case::shake, [m] { return m.stage.isLive() && m.commands.canShake(); },
        [m] { m.commands.shake(); }));
    items.push_back(separator());
    items.push_back(deviceCommand(
        "Rotate Left", Case::rotateLeft, [m] { return m.commands.canRotate(); },
        [m] { m.commands.rotate(false); }));
    items.push_back(deviceCommand(
        "Rotate Right", Case::rotateRight, [m] { return m.commands.canRotate(); },
        [m] { m.commands.rotate(true); }));
    items.push_back(command(
        "Portrait", {}, 0, [m] { return m.commands.canRotate(); }, [m] { m.commands.setPortrait(); }));
    items.push_back(separator());
    // A key popped-out device window names the device to save; else the stage's device.
    items.push_back(deviceCommand("Save Screenshot", Case::saveScreenshot, live, [m] {
        if (std::optional<std::string> id =
                m.windows.poppedOutKeyID() ? m.windows.poppedOutKeyID() : m.inventory.selectedID()) {
            m.commands.saveScreenshot(*id);
        }
    }));
    items.push_back(
        deviceCommand("Copy Screenshot", Case::copyScreenshot, live, [m] { m.commands.copyScreenshot(); }));
    items.push_back(deviceCommand(
        "Start or Stop Recording", Case::toggleRecording,
        [m] {
            return m.commands.isRecording(m.inventory.selectedID()) ||
                   !m.stage.unsupportedReason(ControlFeature::recording);
        },
        [m] { m.commands.toggleRecording(); }));
    items.push_back(separator());
    items.push_back(deviceCommand(
        "Open URL…", Case::openURL, [m] { return !m.stage.unsupportedReason(ControlFeature::openURL); },
        [m] { m.picture.setShowsURLEntry(!m.picture.showsURLEntry()); }, MenuVisibility::developer));
    // Choosing an app does nothing while the advanced tools are off, so the item is not offered then.
    items.push_back(deviceCommand(
        "Install App…", Case::installApp,
        [m] { return m.commands.hasManagedPlatform() && m.tools.developerMode(); },
        [m] { m.commands.chooseAppToInstall(); }));
    items.push_back(
        deviceCommand("Disconnect", Case::disconnect, live, [m] { m.commands.disconnectSelected(); }));
    items.push_back(command("Disconnect All", {}, 0, nullptr, [m] { m.commands.disconnectAllForUser(); }));
    items.push_back(separator());
    items.push_back(deviceCommand(
        "Open in New Window", Case::openInNewWindow, [m] { return m.windows.canOpenSelectedInWindow(); },
        [m] {
            if (std::optional<std::string> id = m.inventory.selectedID()) {
                m.windows.openDeviceWindow(*id);
            }
        }));
    items.push_back(withTooltip(
        deviceCommand(
            "Reconnect", Case::reconnect, [m] { return m.commands.canReconnect(); },
            [m] { m.commands.reconnectCurrent(); }),
        "Reconnect restarts the picture stream on Android devices. This device has no verified restart."));
    // The form belongs to the device list: the list comes into view with it, so the new device is
    // seen arriving in it.
    items.push_back(deviceCommand(
        "New Device…", Case::newDevice, nullptr,
        [m] {
            if (!m.picture.showsDevices()) {
                m.picture.setShowsDevices(true);
            }
            m.tools.showNewDeviceForm();
        },
        MenuVisibility::developer));
    MenuItem start = command(
        "Start iOS + Android", {}, 0,
        [m] {
            shell::PairState pair = m.pair.state();
            return (m.tools.developerMode() || pair.hasDeveloperTools) &&
                   pair.phase == shell::PairState::Phase::idle;
        },
        [m] { m.pair.startPair(); }, MenuVisibility::pair);
    start.tooltip =
        "Boots one iPhone simulator and one Android emulator in Lean and shows both. Lean turns off "
        "optional background services, such as push and search, until you stop the pair.";
    start.dynamicTitle = [m] {
        shell::PairState pair = m.pair.state();
        return pair.phase == shell::PairState::Phase::running ? std::string("Start iOS + Android")
                                                              : pair.startLabel;
    };
    items.push_back(std::move(start));
    items.push_back(withTooltip(command(
                                    "Stop iOS + Android", {}, 0, [m] { return m.pair.state().canStop; },
                                    [m] {
                                        if (m.pair.state().canStop) {
                                            m.pair.stopPair();
                                        }
                                    },
                                    MenuVisibility::pair),
                                "Shuts both devices down and puts back what Lean changed."));
    items.push_back(withTooltip(
        command(
            "Switch iOS and Android", "p", optionCommand, [m] { return m.pair.canSwitchPairDevice(); },
            [m] { m.pair.switchPairDevice(); }, MenuVisibility::pair),
        "Puts the other half of the pair on the stage, so the Inspector, Logs and Network follow it."));
    items.push_back(deviceCommand(
        "Boot or Shut Down", Case::bootOrShutDown,
        [managedSelection] { return managedSelection().has_value(); },
        [managedSelection, m] {
            if (std::optional<shell::DeviceTarget> target = managedSelection()) {
                m.tools.bootOrShutDown(*target);
            }
        },
        MenuVisibility::developer));
    auto erasable = [managedSelection] {
        std::optional<shell::DeviceTarget> target = managedSelection();
        return target && target->availability.kind == shell::DeviceAvailability::Kind::stopped;
    };
    items.push_back(deviceCommand(
        "Erase…", Case::erase, erasable,
        [m, erasable] {
            if (erasable()) {
                if (!m.picture.showsDevices()) {
                    m.picture.setShowsDevices(true);
                }
                m.tools.confirmErase(*m.inventory.selectedID());
            }
        },
        MenuVisibility::developer));
    items.push_back(separator());
    items.push_back(deviceCommand(
        "Take Control Back", Case::takeControlBack,
        [m] { return m.agents.agentActivity(m.inventory.selectedTarget()).has_value(); },
        [m] {
            if (std::optional<shell::AgentActivity> activity =
                    m.agents.agentActivity(m.inventory.selectedTarget())) {
                m.agents.stopAgent(*activity);
            }
        }));
    items.push_back(command(
        "Show Hidden Devices", {}, 0, [m] { return m.inventory.hasHiddenDevices(); },
        [m] { m.inventory.showHiddenDevices(); }));
    MenuItem allow = command(
        "Allow Agents on Simulators and Emulators", {}, 0, [m] { return m.agents.hasAgentSource(); },
        [m] {
            if (m.agents.hasAgentSource()) {
                m.agents.toggleAgentsMayUseAllVirtualDevices();
            }
        },
        MenuVisibility::developer);
    allow.checked = [m] { return m.agents.hasAgentSource() && m.agents.agentsMayUseAllVirtualDevices(); };
    items.push_back(std::move(allow));
    return menu;
}

Menu MainMenu::viewMenu() {
    using namespace mainmenu_detail;
    const ShellModel m = model_;
    Menu menu{"View", {}};
    auto& items = menu.items;
    items.push_back(command("Search Devices", "f", Mask::command, nullptr, [m] {
        if (!m.picture.showsDevices()) {
            m.picture.setShowsDevices(true);
        }
        m.picture.moveSearchFocus();
    }));
    auto togglePanel = [m](ToolPanel panel) {
        return [m, panel] {
            PaneStore& panes = m.tools.panes();
            if (!panes.offers(panel)) {
                return;
            }
            if (panes.isOpen(panel)) {
                panes.close(groupOf(panel));
            } else {
                panes.open(panel);
            }
        };
    };
    items.push_back(command("Agents", "g", optionCommand, nullptr, togglePanel(ToolPanel::agents)));
    items.push_back(command("Device List", "s", shiftCommand, nullptr,
                            [m] { m.picture.setShowsDevices(!m.picture.showsDevices()); }));
    MenuItem compact = command("Compact", "1", optionCommand, nullptr, [this] {
        if (host_.setMode) {
            host_.setMode(WindowMode::compact);
        }
    });
    compact.checked = [this] { return host_.mode && host_.mode() == WindowMode::compact; };
    items.push_back(std::move(compact));
    MenuItem full = command("Full Window", "2", optionCommand, nullptr, [this] {
        if (host_.setMode) {
            host_.setMode(WindowMode::full);
        }
    });
    full.checked = [this] { return host_.mode && host_.mode() == WindowMode::full; };
    items.push_back(std::move(full));
    items.push_back(separator());
    MenuItem advanced = command("Advanced Tools", {}, 0, nullptr,
                                [m] { m.tools.setDeveloperMode(!m.tools.developerMode()); });
    advanced.checked = [m] { return m.tools.developerMode(); };
    advanced.tooltip = std::string(advancedToolsTooltip);
    items.push_back(std::move(advanced));
    for (PaneGroup group : allPaneGroups) {
        if (group == PaneGroup::agents) {
            continue;
        }
        for (ToolPanel panel : tabs(group)) {
            std::string key = panelKey(panel);
            items.push_back(command(
                std::string(PaneDescriptor::lookup(panel).title), key, optionCommand,
                [m, panel] { return m.tools.panes().eligible(panel); }, togglePanel(panel),
                panel == ToolPanel::apps ? MenuVisibility::always : MenuVisibility::developer));
        }
    }
    MenuItem inspect = command(
        "Inspect Elements", "i", shiftCommand,
        [m] {
            return m.tools.isInspecting() || (!m.stage.unsupportedReason(ControlFeature::inspector) &&
                                              !m.windows.selectedIsPoppedOut());
        },
        [m] { m.tools.toggleInspect(); }, MenuVisibility::developer);
    inspect.checked = [m] { return m.tools.isInspecting(); };
    inspect.dynamicTooltip = [m]() -> std::optional<std::string> {
        if (m.tools.isInspecting()) {
            return std::nullopt;
        }
        if (std::optional<std::string> reason = m.stage.unsupportedReason(ControlFeature::inspector)) {
            return reason;
        }
        if (m.windows.selectedIsPoppedOut()) {
            return std::string(poppedOutTooltip);
        }
        return std::nullopt;
    };
    items.push_back(std::move(inspect));
    items.push_back(command(
        "Reload Inspector", "r", Mask::command,
        [m] {
            PaneStore& panes = m.tools.panes();
            return panes.isOpen(PaneGroup::debug) && panes.tab(PaneGroup::debug) == ToolPanel::inspector &&
                   panes.offers(ToolPanel::inspector) &&
                   (panes.hasLiveDevice.get() ||
                    !PaneDescriptor::lookup(ToolPanel::inspector).needsLiveDevice);
        },
        [m] { m.tools.reloadInspector(); }, MenuVisibility::developer));
    items.push_back(command(
        "Close Pane", "w", Mask::command, [m] { return m.tools.panes().activeGroup().has_value(); },
        [m] {
            if (std::optional<PaneGroup> group = m.tools.panes().activeGroup()) {
                m.tools.panes().close(*group);
            }
        }));
    items.push_back(separator());
    items.push_back(command("Zoom In", "=", Mask::command, nullptr, [m] { m.picture.zoom(1.1); }));
    items.push_back(command("Zoom Out", "-", Mask::command, nullptr, [m] { m.picture.zoom(1 / 1.1); }));
    items.push_back(command("Actual Size", "0", Mask::command, nullptr, [m] { m.picture.actualSize(); }));
    items.push_back(command("Fit to Screen", "0", optionCommand, nullptr, [m] { m.picture.fitToScreen(); }));
    MenuItem frame = command("Device Frame", "b", Mask::shift | optionCommand, nullptr,
                             [m] { m.picture.setShowsDeviceFrame(!m.picture.showsDeviceFrame()); });
    frame.checked = [m] { return m.picture.showsDeviceFrame(); };
    items.push_back(std::move(frame));
    MenuItem touches = command("Show Touches", {}, 0, nullptr,
                               [m] { m.picture.setShowsTouches(!m.picture.showsTouches()); });
    touches.checked = [m] { return m.picture.showsTouches(); };
    items.push_back(std::move(touches));
    items.push_back(command("Full Screen", "f", optionCommand, nullptr, [this] {
        if (host_.toggleFullScreen) {
            host_.toggleFullScreen();
        }
    }));
    return menu;
}

Menu MainMenu::helpMenu() {
    using namespace mainmenu_detail;
    Menu menu{"Help", {}};
    menu.items.push_back(command("Send Feedback…", {}, 0, nullptr, [this] { model_.stage.openFeedback(); }));
    return menu;
}

void MainMenu::rebuildGo() {
    using namespace mainmenu_detail;
    Menu& go = menus_.at(goIndex);
    go.items.clear();
    auto severalDevices = [this] { return model_.inventory.workspaceTargets().size() > 1; };
    go.items.push_back(
        command("Next Device", "]", Mask::command, severalDevices, [this] { switchDevice(1); }));
    go.items.push_back(
        command("Previous Device", "[", Mask::command, severalDevices, [this] { switchDevice(-1); }));
    go.items.push_back(separator());
    std::vector<shell::DeviceTarget> order = switchOrder();
    std::optional<std::string> selected = model_.inventory.selectedID();
    for (std::size_t index = 0; index < order.size(); ++index) {
        const shell::DeviceTarget& target = order[index];
        std::string key = index < 9 ? std::to_string(index + 1) : std::string();
        MenuItem item = command(target.name, key, Mask::command, nullptr,
                                [this, target] { model_.inventory.select(target); });
        item.fixedCheck = selected == target.id;
        go.items.push_back(std::move(item));
    }
    ++goRevision_;
}

std::vector<shell::DeviceTarget> MainMenu::switchOrder() const {
    return model_.inventory.switchOrder();
}

void MainMenu::switchDevice(int step) {
    std::vector<shell::DeviceTarget> order = switchOrder();
    std::set<std::string> live = model_.inventory.liveIDs();
    std::vector<shell::DeviceTarget> candidates;
    std::copy_if(order.begin(), order.end(), std::back_inserter(candidates),
                 [&](const shell::DeviceTarget& target) { return live.contains(target.id); });
    if (candidates.size() < 2) {
        candidates = std::move(order);
    }
    if (candidates.empty()) {
        return;
    }
    auto count = static_cast<long>(candidates.size());
    std::optional<std::string> selected = model_.inventory.selectedID();
    auto current = std::find_if(candidates.begin(), candidates.end(),
                                [&](const shell::DeviceTarget& target) { return target.id == selected; });
    long position = current == candidates.end() ? 0 : current - candidates.begin();
    long next = ((position + step) % count + count) % count;
    model_.inventory.select(candidates[static_cast<std::size_t>(next)]);
}

bool MainMenu::hiddenNow(const MenuItem& item) const {
    switch (item.visibility) {
    case MenuVisibility::always:
        return false;
    case MenuVisibility::developer:
        return !model_.tools.developerMode();
    case MenuVisibility::pair:
        return !model_.pair.state().hasDeveloperTools && !model_.tools.developerMode();
    }
    return false;
}

MenuItemState MainMenu::validate(const MenuItem& item) const {
    MenuItemState state;
    state.title = item.dynamicTitle ? item.dynamicTitle() : item.title;
    state.tooltip = item.tooltip;
    if (item.separator) {
        return state;
    }
    // Hidden state follows developer mode on every validation, so a change made elsewhere (the
    // device list, the command line) is never shown stale.
    state.hidden = hiddenNow(item);
    if (item.checked) {
        state.checked = item.checked();
    } else if (item.fixedCheck) {
        state.checked = *item.fixedCheck;
    }
    if (item.dynamicTooltip) {
        state.tooltip = item.dynamicTooltip().value_or(std::string());
    }
    state.enabled = item.enabled ? item.enabled() : true;
    return state;
}

bool MainMenu::choose(const MenuItem& item) {
    if (item.separator || !item.run) {
        return false;
    }
    MenuItemState state = validate(item);
    if (!state.enabled || state.hidden) {
        return false;
    }
    // The item may go with a rebuilt Go menu while its command runs.
    std::function<void()> run = item.run;
    run();
    return true;
}

const MenuItem* MainMenu::find(std::string_view menu, std::string_view item) const {
    for (const Menu& each : menus_) {
        if (each.title != menu) {
            continue;
        }
        for (const MenuItem& candidate : each.items) {
            if (!candidate.separator && candidate.title == item) {
                return &candidate;
            }
        }
    }
    return nullptr;
}

} // namespace obrisk
