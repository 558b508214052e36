#pragma once

// The app's main menu bar as data: six menus (the application menu, Edit, Device, View, Go, Help),
// each item with its title, key and modifier mask, and the rules that settle, each time the item
// is validated, whether it is enabled, checked, hidden, what it is titled and what its tooltip says.
// The toolkit's menu bar is made from this and asks validate() before it shows a menu or matches a
// shortcut, so the rules are tested without a display.
//
//   MainMenu menu(model, host);
//   MenuItemState state = menu.validate(*menu.find("Device", "Home"));
//   menu.choose(*menu.find("Device", "Home"));   // runs only while enabled and shown
//
// Main thread only. Light header.

#include "App/ShellAreas/ShellModel.h"
#include "App/ShellAreas/ShellTypes.h"
#include "App/Stage/WindowMode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// Items that only forward a standard action to the focused widget (or the app's windows).
enum class StandardAction : std::uint8_t { none, cut, copy, paste, selectAll, hide };

// Who may see an item.
enum class MenuVisibility : std::uint8_t {
    always,
    developer, // only while advanced tools are on
    pair, // as developer, unless a simulator tool or an Android SDK is installed
};

struct MenuItem {
    std::string title; // as made; validation may retitle it
    bool separator = false;
    StandardAction standard = StandardAction::none;
    std::string key; // one character (UTF-8), or empty
    std::uint32_t modifiers = 0;
    MenuVisibility visibility = MenuVisibility::always;
    std::string tooltip;
    // Empty for standard items and for an item made without a command (enabled, does nothing).
    std::function<bool()> enabled;
    std::function<void()> run;
    // Set for items with a check mark; asked on every validation.
    std::function<bool()> checked;
    // Replaces the tooltip on validation when set (none: no tooltip).
    std::function<std::optional<std::string>()> dynamicTooltip;
    std::function<std::string()> dynamicTitle;
    // A Go device row: its mark, settled when the Go menu is built.
    std::optional<bool> fixedCheck;

    bool hasCommand() const { return static_cast<bool>(run); }
    // The key as one character (0 when there is none).
    char32_t keyCharacter() const;
    // The shortcut as a person reads it ("Ctrl+Shift+H"); empty without a key.
    std::string shortcutGlyphs() const;
    bool checkable() const { return static_cast<bool>(checked) || fixedCheck.has_value(); }
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

// What an item shows now.
struct MenuItemState {
    bool enabled = true;
    bool checked = false;
    bool hidden = false;
    std::string title;
    std::string tooltip;
    bool operator==(const MenuItemState&) const = default;
};

// What the menus need beyond the model: the window modes, the windows and the app.
struct MenuHost {
    std::function<WindowMode()> mode;
    std::function<void(WindowMode)> setMode;
    std::function<void()> showAbout;
    std::function<void()> quit;
    std::function<void()> toggleFullScreen;
    // The focused widget of the active window edits text (Ctrl+Backspace then deletes in it).
    std::function<bool()> editingText;
    // Software updates can be checked from here (never on Linux: packages update the app).
    std::function<bool()> canCheckForUpdates;
    std::function<void()> checkForUpdates;
};

class MainMenu {
public:
    static constexpr std::string_view appTitle = "Obrisk Devices";
    static constexpr std::string_view advancedToolsTooltip =
        "Show simulators, emulators and advanced tools in Obrisk. This is Obrisk's own setting, separate "
        "from Developer Mode on your devices.";
    static constexpr std::string_view poppedOutTooltip = "Bring the device back to the main window first.";

    MainMenu(ShellModel model, MenuHost host);
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    // In bar order: the application menu, Edit, Device, View, Go, Help.
    const std::vector<Menu>& menus() const { return menus_; }
    const Menu& go() const { return menus_.at(goIndex); }
    // Empties the Go menu and fills it again from the model.
    void rebuildGo();
    // Counts the Go menu's rebuilds, so its toolkit menu knows when to remake its items.
    std::uint64_t goRevision() const { return goRevision_; }

    MenuItemState validate(const MenuItem& item) const;
    // Runs the item's command when validation shows it enabled and not hidden; false when refused.
    bool choose(const MenuItem& item);

    // The first item of that title in the menu of that title; null when there is none.
    const MenuItem* find(std::string_view menu, std::string_view item) const;

    // Every device row in switching order (the inventory by kind, in kind order).
    std::vector<shell::DeviceTarget> switchOrder() const;
    // Selects the next (1) or previous (-1) device, among the live ones when at least two are live.
    void switchDevice(int step);

    static constexpr std::size_t goIndex = 4;

private:
    Menu applicationMenu();
    Menu editMenu();
    Menu deviceMenu();
    Menu viewMenu();
    Menu helpMenu();
    bool hiddenNow(const MenuItem& item) const;

    ShellModel model_;
    MenuHost host_;
    std::vector<Menu> menus_;
    std::uint64_t goRevision_ = 0;
};

} // namespace obrisk
