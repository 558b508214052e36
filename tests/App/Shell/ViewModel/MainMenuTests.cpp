/*
 * Drives the app's menu bar through MainMenu and compares what it offers with the state of a fake
 * shell model. A test sets fields of the model, looks an item up by menu and title, then validates
 * or chooses it and reads the result back from the model, its command log or the fixture's own
 * fields. Validation is asked for again after a change, so the tests cover menus that follow state
 * without being rebuilt. The Go menu is the exception: its rows come from the device list, and the
 * tests call rebuildGo() after changing that list.
 */
#include "App/Shell/ViewModel/MainMenu.h"

#include "FakeShellModel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace obrisk {
namespace {

using shell::DeviceKind;
using shell::DeviceTarget;
using shell::HardwareButton;
using test::FakeShellModel;

// Gives a test its own model, window mode and menu. The menu reaches the window and the app
// through the callbacks in host(), which read and write the fixture's fields, so a test can change
// a field and see the effect at the next validation.
struct MenuFixture : ::testing::Test {
    // Developer tools start off, so a test that needs the developer items turns them on itself.
    // The menu already exists when this runs, which works because visibility is decided at
    // validation.
    MenuFixture() { model.panes().showsDeveloperTools.set(false); }

    // Runs while the fixture is still being built, from the initializer of menu. The callbacks
    // hold this, so they must not be called after the fixture is gone.
    MenuHost host() {
        MenuHost host;
        host.mode = [this] { return mode; };
        host.setMode = [this](WindowMode next) { mode = next; };
        host.quit = [this] { ++quits; };
        host.editingText = [this] { return editing; };
        // Fixed at false: the test of Check for Updates… expects it to be disabled.
        host.canCheckForUpdates = [] { return false; };
        return host;
    }

    // A missing item fails the test but does not stop it, so the caller still needs something to
    // validate. The empty item is static because it is returned by reference and must outlive the
    // call.
    const MenuItem& item(std::string_view menuTitle, std::string_view title) {
        const MenuItem* found = menu.find(menuTitle, title);
        EXPECT_NE(found, nullptr) << menuTitle << " / " << title;
        static const MenuItem none;
        return found != nullptr ? *found : none;
    }
    // Validates anew on every call and keeps nothing, so two calls around a model change show the
    // state before and after it.
    MenuItemState state(std::string_view menuTitle, std::string_view title) {
        return menu.validate(item(menuTitle, title));
    }
    bool enabled(std::string_view menuTitle, std::string_view title) {
        return state(menuTitle, title).enabled;
    }
    bool hidden(std::string_view menuTitle, std::string_view title) { return state(menuTitle, title).hidden; }
    // Passes on the menu's answer: false means the item was refused and its command did not run.
    bool choose(std::string_view menuTitle, std::string_view title) {
        return menu.choose(item(menuTitle, title));
    }

    // Makes a device listed, selected, live and shown as connected in one step. The fields are
    // independent of one another, so setting just one would describe a device that is, say,
    // selected but not live. The row is appended, so rows from earlier in the test stay.
    void showLive(DeviceTarget target) {
        model.rows.push_back(target);
        model.selected = target.id;
        model.live.insert(target.id);
        model.shownPhase = shell::ConnectionPhase::live();
    }

    FakeShellModel model;
    WindowMode mode = WindowMode::compact;
    bool editing = false;
    int quits = 0;
    // Must stay the last field: its initializer takes model and calls host(), whose callbacks use
    // mode, editing and quits. Being last, it is also destroyed first, before the fields it refers
    // to.
    MainMenu menu{model, host()};
};

// Builds simulators numbered from zero: phones(3) gives sim:0, sim:1 and sim:2, named Phone 0 to
// Phone 2. A count of zero gives an empty list.
std::vector<DeviceTarget> phones(int count) {
    std::vector<DeviceTarget> rows;
    for (int index = 0; index < count; ++index) {
        rows.push_back(DeviceTarget::make("sim:" + std::to_string(index), DeviceKind::simulator,
                                          std::to_string(index), "Phone " + std::to_string(index), "",
                                          DeviceAvailability::ready()));
    }
    return rows;
}

// Writes a separator as a dash, so comparing the result with a list checks where the separators
// stand as well as the titles.
std::vector<std::string> titles(const Menu& menu) {
    std::vector<std::string> out;
    for (const MenuItem& item : menu.items) {
        out.push_back(item.separator ? "-" : item.title);
    }
    return out;
}

// The menu order matters beyond looks, since the tests here fetch menus by position: index 0 is
// the app's own menu, 2 is Device and 3 is View.
TEST_F(MenuFixture, TheBarHasSixMenusInOrderAndTheDeviceMenuItsRowsKeysAndVisibility) {
    std::vector<std::string> bar;
    for (const Menu& each : menu.menus()) {
        bar.push_back(each.title);
    }
    EXPECT_EQ(bar, (std::vector<std::string>{"Obrisk Devices", "Edit", "Device", "View", "Go", "Help"}));

    // One expected row. The glyphs are the chord as it is displayed, empty for an item without a
    // shortcut.
    struct Row {
        const char* title;
        const char* glyphs;
        MenuVisibility visibility;
    };
    constexpr auto always = MenuVisibility::always;
    constexpr auto developer = MenuVisibility::developer;
    constexpr auto pair = MenuVisibility::pair;
    // Compared by position, so a new menu item needs its row at the same place here. Separators
    // count as rows too.
    const Row rows[] = {
        {"Home", "Ctrl+Shift+H", always},
        {"Back", "Ctrl+Backspace", always},
        {"App Switcher", "Ctrl+Shift+A", always},
        {"Siri", "", developer},
        {"Control Center", "", always},
        {"Notification Center", "", always},
        {"Spotlight", "", always},
        {"Lock", "Ctrl+L", always},
        {"Volume Up", "Ctrl+Shift+↑", always},
        {"Volume Down", "Ctrl+Shift+↓", always},
        {"Side Button", "", always},
        {"Turn Crown Up", "", always},
        {"Turn Crown Down", "", always},
        {"Shake", "Ctrl+Alt+Z", always},
        {"-", "", always},
        {"Rotate Left", "Ctrl+←", always},
        {"Rotate Right", "Ctrl+→", always},
        {"Portrait", "", always},
        {"-", "", always},
        {"Save Screenshot", "Ctrl+S", always},
        {"Copy Screenshot", "Ctrl+Shift+C", always},
        {"Start or Stop Recording", "Ctrl+Shift+R", always},
        {"-", "", always},
        {"Open URL…", "Ctrl+Shift+L", developer},
        {"Install App…", "Ctrl+I", always},
        {"Disconnect", "Ctrl+Shift+D", always},
        {"Disconnect All", "", always},
        {"-", "", always},
        {"Open in New Window", "Ctrl+Shift+N", always},
        {"Reconnect", "Ctrl+Alt+R", always},
        {"New Device…", "Ctrl+N", developer},
        {"Start iOS + Android", "", pair},
        {"Stop iOS + Android", "", pair},
        {"Switch iOS and Android", "Ctrl+Alt+P", pair},
        {"Boot or Shut Down", "Ctrl+Shift+O", developer},
        {"Erase…", "Ctrl+Shift+E", developer},
        {"-", "", always},
        {"Take Control Back", "Ctrl+Alt+.", always},
        {"Show Hidden Devices", "", always},
        {"Allow Agents on Simulators and Emulators", "", developer},
    };
    const Menu& device = menu.menus().at(2);
    // Stops the test when the sizes differ, because the loop indexes both lists with the same
    // number and would run past the shorter one.
    ASSERT_EQ(device.items.size(), std::size(rows));
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        const MenuItem& made = device.items[index];
        // Adds the expected title to any failure in this pass, which otherwise would not say which
        // row was wrong.
        SCOPED_TRACE(rows[index].title);
        EXPECT_EQ(made.separator ? "-" : made.title, rows[index].title);
        EXPECT_EQ(made.shortcutGlyphs(), rows[index].glyphs);
        EXPECT_EQ(made.visibility, rows[index].visibility);
        // An item without a key must not carry modifiers either, so a leftover modifier is caught
        // even where no chord is displayed.
        if (made.key.empty()) {
            EXPECT_EQ(made.modifiers, 0u);
        }
    }
}

// Checks the View menu row by row, then samples of the app and Edit menus.
TEST_F(MenuFixture, TheViewMenuHasItsRowsKeysAndDeveloperItems) {
    struct Row {
        const char* title;
        const char* glyphs;
        // True for items that appear with developer tools. The loop compares just this one kind of
        // visibility, so false covers any other kind.
        bool developer;
    };
    const Row rows[] = {
        {"Search Devices", "Ctrl+F", false},
        {"Agents", "Ctrl+Alt+G", false},
        {"Device List", "Ctrl+Shift+S", false},
        {"Compact", "Ctrl+Alt+1", false},
        {"Full Window", "Ctrl+Alt+2", false},
        {"-", "", false},
        {"Advanced Tools", "", false},
        {"Inspector", "Ctrl+Alt+I", true},
        {"Logs", "Ctrl+Alt+L", true},
        {"Crash Reports", "", true},
        {"Device State", "Ctrl+Alt+S", true},
        {"Conditions", "Ctrl+Alt+E", true},
        {"Live Metrics", "", true},
        {"Tune Performance", "", true},
        {"Apps", "Ctrl+Alt+A", false},
        {"App Data", "Ctrl+Alt+D", true},
        {"Saved", "Ctrl+Alt+K", true},
        {"Network", "Ctrl+Alt+N", true},
        {"Web Pages", "", true},
        {"Build", "Ctrl+Alt+B", true},
        {"Caches", "Ctrl+Alt+C", true},
        {"Studio", "", true},
        {"Inspect Elements", "Ctrl+Shift+I", true},
        {"Reload Inspector", "Ctrl+R", true},
        {"Close Pane", "Ctrl+W", false},
        {"-", "", false},
        {"Zoom In", "Ctrl+=", false},
        {"Zoom Out", "Ctrl+-", false},
        {"Actual Size", "Ctrl+0", false},
        {"Fit to Screen", "Ctrl+Alt+0", false},
        {"Device Frame", "Ctrl+Alt+Shift+B", false},
        {"Show Touches", "", false},
        {"Full Screen", "Ctrl+Alt+F", false},
    };
    const Menu& view = menu.menus().at(3);
    // As for the Device menu, a size mismatch has to end the test before the rows are indexed.
    ASSERT_EQ(view.items.size(), std::size(rows));
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        const MenuItem& made = view.items[index];
        SCOPED_TRACE(rows[index].title);
        EXPECT_EQ(made.separator ? "-" : made.title, rows[index].title);
        EXPECT_EQ(made.shortcutGlyphs(), rows[index].glyphs);
        EXPECT_EQ(made.visibility == MenuVisibility::developer, rows[index].developer);
    }
    EXPECT_EQ(titles(menu.menus().at(0)),
              (std::vector<std::string>{"About Obrisk Devices", "Check for Updates…", "-",
                                        "Hide Obrisk Devices", "-", "Quit Obrisk Devices"}));
    EXPECT_EQ(item("Edit", "Type Clipboard on Device").shortcutGlyphs(), "Ctrl+Alt+V");
    EXPECT_EQ(item("Edit", "Copy").standard, StandardAction::copy);
    // Copy is described by a standard action in place of a command of its own, so hasCommand()
    // must be false for it.
    EXPECT_FALSE(item("Edit", "Copy").hasCommand());
}

// Developer tools are on so that New Device… is not refused for being hidden. Some buttons are
// marked pressable and must still be disabled, since there is no live device to press them on.
TEST_F(MenuFixture, WithoutAShownDeviceOnlyTheCommandsThatNeedNoneAreEnabled) {
    model.panes().showsDeveloperTools.set(true);
    model.pressable = {HardwareButton::home, HardwareButton::back, HardwareButton::lock};
    model.rotatable = false;
    for (const MenuItem& made : menu.menus().at(2).items) {
        // Separators have no command, so the expectation below does not apply to them.
        if (made.separator) {
            continue;
        }
        // The exceptions: these act on the whole fleet, a new device or the pair, not on the
        // device shown. Any further item that works without a device has to be added here.
        bool expected = made.title == "Disconnect All" || made.title == "New Device…" ||
                        made.title == "Start iOS + Android";
        EXPECT_EQ(menu.validate(made).enabled, expected) << made.title;
    }
    // A command that is refused does not run.
    EXPECT_FALSE(choose("Device", "Home"));
    // The log is still empty, which shows that the refused Home left no trace in the model.
    EXPECT_TRUE(model.log.empty());
    EXPECT_TRUE(choose("Device", "Disconnect All"));
    EXPECT_TRUE(model.logged("disconnectAllForUser"));
}

// Every chord is one a Linux desktop leaves to applications (never Super, which the desktop keeps),
// and no two items share one: a second item with the same chord would never be reached.
TEST_F(MenuFixture, NoTwoItemsShareAChordAndNoneNeedsTheSuperKey) {
    model.panes().showsDeveloperTools.set(true);
    // Maps a chord to the title of the item that took it first, so a clash can name both items.
    std::map<std::string, std::string> taken;
    // The browser viewer adds Open in Browser to the last menu with Ctrl+Shift+B.
    taken["Ctrl+Shift+B"] = "Open in Browser";
    for (const Menu& each : menu.menus()) {
        for (const MenuItem& made : each.items) {
            const std::string chord = made.shortcutGlyphs();
            // Items without a chord cannot clash. The Go menu is left out, and its bracket and
            // number chords are checked in its own test below.
            if (made.separator || chord.empty() || each.title == "Go") {
                continue;
            }
            // This bit stands for the Super key, not for Ctrl: the chords in the tables above
            // print as Ctrl+ and must still leave it clear.
            EXPECT_EQ(made.modifiers & ShortcutMask::control, 0u) << made.title << " needs Super";
            // emplace does not overwrite: on a repeated chord fresh is false and at points to the
            // first holder. An item printing Ctrl+Shift+B would thus be reported as sharing with
            // Open in Browser.
            auto [at, fresh] = taken.emplace(chord, made.title);
            EXPECT_TRUE(fresh) << made.title << " and " << at->second << " share " << chord;
        }
    }
}

// The state carries a title of its own, which may differ from the item's. For a simulator the two
// stay equal; the next test shows where they part.
TEST_F(MenuFixture, ASimulatorKeepsItsOwnShadeNames) {
    showLive(DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 16", "",
                                DeviceAvailability::ready()));
    EXPECT_EQ(state("Device", "Control Center").title, "Control Center");
    EXPECT_EQ(state("Device", "Notification Center").title, "Notification Center");
}

TEST_F(MenuFixture, ALiveDeviceEnablesWhatItsModelOffers) {
    showLive(DeviceTarget::make("android:1", DeviceKind::androidPhone, "1", "Pixel", "",
                                DeviceAvailability::ready()));
    // Buttons and gestures are offered separately: Home or Lock needs its button in this set, App
    // Switcher needs its name among the gestures.
    model.pressable = {HardwareButton::home, HardwareButton::back, HardwareButton::lock,
                       HardwareButton::volumeUp, HardwareButton::volumeDown};
    model.gestures = {"app_switcher", "control_center"};
    struct Row {
        const char* title;
        bool enabled;
    };
    // Side Button is off because its button is not in the set, and Spotlight because its gesture
    // is not. The screenshot commands and Disconnect need no entry in either; a live device is
    // enough.
    const Row rows[] = {
        {"Home", true},
        {"Back", true},
        {"Lock", true},
        {"Volume Up", true},
        {"Side Button", false},
        {"Turn Crown Up", false},
        {"App Switcher", true},
        {"Control Center", true},
        {"Spotlight", false},
        {"Shake", false},
        {"Save Screenshot", true},
        {"Copy Screenshot", true},
        {"Disconnect", true},
        {"Siri", false},
        {"Show Hidden Devices", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(enabled("Device", row.title), row.enabled) << row.title;
    }
    // Android pulls its shades down under its own names.
    EXPECT_EQ(state("Device", "Control Center").title, "Quick Settings");
    EXPECT_EQ(state("Device", "Notification Center").title, "Notifications");
    // While a text field has the keyboard, Ctrl+Backspace deletes in it: Back steps aside.
    editing = true;
    EXPECT_FALSE(enabled("Device", "Back"));
    // Choosing has to be refused as well as drawn disabled, since a key press can reach an item
    // without the menu being opened.
    EXPECT_FALSE(choose("Device", "Back"));
    editing = false;
    EXPECT_TRUE(choose("Device", "Back"));
    // The log names a button by its enum number, so the expected text is built from the same cast.
    EXPECT_TRUE(model.logged("press " + std::to_string(static_cast<int>(HardwareButton::back))));
}

TEST_F(MenuFixture, DeveloperItemsFollowDeveloperModeOnEveryValidationWhereverItChanged) {
    // Pairs of menu and title for items that need developer tools, taken from both the Device and
    // the View menu.
    const char* developerItems[][2] = {
        {"Device", "Siri"},           {"Device", "Open URL…"},
        {"Device", "New Device…"},    {"Device", "Boot or Shut Down"},
        {"View", "Inspector"},        {"View", "Inspect Elements"},
        {"View", "Reload Inspector"}, {"Device", "Allow Agents on Simulators and Emulators"}};
    // The counterpart: items that stay visible in either mode. Advanced Tools must be among them,
    // because it is the item that turns the mode on.
    const char* alwaysShown[][2] = {{"View", "Apps"},
                                    {"View", "Close Pane"},
                                    {"View", "Zoom In"},
                                    {"View", "Advanced Tools"},
                                    {"Device", "Install App…"}};
    // Checks both lists in one go, so a change that hides too much fails just as one that hides
    // too little.
    auto expectDeveloperShown = [&](bool shown) {
        for (auto& [menuTitle, title] : developerItems) {
            EXPECT_EQ(hidden(menuTitle, title), !shown) << title;
        }
        for (auto& [menuTitle, title] : alwaysShown) {
            EXPECT_FALSE(hidden(menuTitle, title)) << title;
        }
    };
    expectDeveloperShown(false);
    EXPECT_FALSE(state("View", "Advanced Tools").checked);
    // Goes the whole way round: the item calls the model, the model sets the flag in its panes,
    // and the validations that follow read that flag.
    EXPECT_TRUE(choose("View", "Advanced Tools"));
    EXPECT_TRUE(model.logged("developerMode on"));
    expectDeveloperShown(true);
    EXPECT_TRUE(state("View", "Advanced Tools").checked);
    EXPECT_EQ(state("View", "Advanced Tools").tooltip, MainMenu::advancedToolsTooltip);
    // Turned off elsewhere (the device list's switch): the next validation hides them again.
    model.panes().showsDeveloperTools.set(false);
    expectDeveloperShown(false);
    // A hidden item is not chosen by its key either.
    EXPECT_FALSE(choose("Device", "New Device…"));
    EXPECT_FALSE(model.logged("newDevice"));
}

// Needs both a managed platform and developer tools. The steps try platform without tools, then
// both, then tools without platform, and only the middle one enables the item.
TEST_F(MenuFixture, InstallAppIsOfferedOnlyWhenChoosingItWouldInstall) {
    model.managedPlatform = true;
    EXPECT_FALSE(enabled("Device", "Install App…")) << "choosing an app does nothing without advanced tools";
    model.panes().showsDeveloperTools.set(true);
    EXPECT_TRUE(enabled("Device", "Install App…"));
    model.managedPlatform = false;
    EXPECT_FALSE(enabled("Device", "Install App…"));
}

TEST_F(MenuFixture, PairItemsShowWithTheToolsInstalledOrWithAdvancedTools) {
    EXPECT_TRUE(hidden("Device", "Start iOS + Android"));
    // The tools found on the machine are enough to show the pair items; the developer switch of
    // the fixture is still off here.
    model.pairState.hasDeveloperTools = true;
    // While a start is possible, the model's label replaces the item's own title, so it can carry
    // details such as the count.
    model.pairState.startLabel = "Start iOS + Android (2 ready)";
    EXPECT_FALSE(hidden("Device", "Start iOS + Android"));
    EXPECT_FALSE(hidden("Device", "Stop iOS + Android"));
    EXPECT_TRUE(enabled("Device", "Start iOS + Android"));
    EXPECT_EQ(state("Device", "Start iOS + Android").title, "Start iOS + Android (2 ready)");
    // Once the pair runs, Start is disabled and its title falls back to the plain one, although
    // startLabel still holds the text with the count.
    model.pairState.phase = shell::PairState::Phase::running;
    EXPECT_FALSE(enabled("Device", "Start iOS + Android"));
    EXPECT_EQ(state("Device", "Start iOS + Android").title, "Start iOS + Android");
    // Stopping has its own flag and is not derived from the running phase.
    model.pairState.canStop = true;
    EXPECT_TRUE(choose("Device", "Stop iOS + Android"));
    EXPECT_TRUE(model.logged("stopPair"));
}

// These commands need a selected device that the fleet manages, not a live one: no device is
// connected anywhere in this test.
TEST_F(MenuFixture, FleetCommandsActOnTheSelectedManagedDevice) {
    model.panes().showsDeveloperTools.set(true);
    DeviceTarget stopped = DeviceTarget::make("emulator:a", DeviceKind::emulator, "a", "Pixel 8", "",
                                              shell::DeviceAvailability::stopped());
    DeviceTarget phone =
        DeviceTarget::make("iphone:b", DeviceKind::iPhone, "b", "iPhone", "", DeviceAvailability::ready());
    model.rows = {stopped, phone};
    // The stopped emulator alone is managed. The iPhone is ready but not in the set, so it can be
    // neither booted nor erased.
    model.managed = {stopped.id};
    // Starts hidden, so finding it true later proves that the command itself opened the device
    // list.
    model.devicesShown = false;

    model.selected = phone.id;
    EXPECT_FALSE(enabled("Device", "Boot or Shut Down"));
    EXPECT_FALSE(enabled("Device", "Erase…"));

    model.selected = stopped.id;
    EXPECT_TRUE(choose("Device", "Boot or Shut Down"));
    EXPECT_TRUE(model.logged("boot emulator:a"));
    // Erase asks in the device list rather than erasing.
    EXPECT_TRUE(choose("Device", "Erase…"));
    EXPECT_TRUE(model.logged("confirmErase emulator:a"));
    EXPECT_TRUE(model.devicesShown);

    // New Device… opens its form with the device list it belongs to.
    model.devicesShown = false;
    EXPECT_TRUE(choose("Device", "New Device…"));
    EXPECT_TRUE(model.logged("newDevice"));
    EXPECT_TRUE(model.devicesShown);

    // Changes the row inside the model; the local variable stopped was copied into rows and no
    // longer matters. With the device ready, the same item shuts down instead of booting, and
    // Erase… is refused.
    model.rows[0].availability = shell::DeviceAvailability::ready();
    EXPECT_FALSE(enabled("Device", "Erase…"));
    EXPECT_TRUE(choose("Device", "Boot or Shut Down"));
    EXPECT_TRUE(model.logged("shutDown emulator:a"));
}

// The command follows the device window that has the keyboard, and uses the selected device when
// there is none.
TEST_F(MenuFixture, SaveScreenshotSavesTheKeyDeviceWindowsDevice) {
    showLive(DeviceTarget::make("sim:a", DeviceKind::simulator, "a", "Stage phone", "",
                                DeviceAvailability::ready()));
    // The second device must be live too: the model names a popped-out window as key only when its
    // device is live and is not the selected one.
    model.live.insert("sim:b");
    EXPECT_TRUE(choose("Device", "Save Screenshot"));
    EXPECT_TRUE(model.logged("saveScreenshot sim:a"));
    // With sim:b in the key window, the screenshot goes to sim:b while sim:a remains selected.
    model.popped.ids = {"sim:b"};
    model.popped.key = "sim:b";
    EXPECT_TRUE(choose("Device", "Save Screenshot"));
    EXPECT_TRUE(model.logged("saveScreenshot sim:b"));
}

// Walks through the states in turn: no device, a live one, one popped out into its own window, and
// inspection already running. A refusal explains itself in the tooltip, and an enabled item has an
// empty one.
TEST_F(MenuFixture, InspectElementsExplainsWhyItCannotStartAndStaysOnToStop) {
    model.panes().showsDeveloperTools.set(true);
    EXPECT_FALSE(enabled("View", "Inspect Elements"));
    EXPECT_EQ(state("View", "Inspect Elements").tooltip, "Connect a device first.");

    showLive(
        DeviceTarget::make("sim:a", DeviceKind::simulator, "a", "Phone", "", DeviceAvailability::ready()));
    EXPECT_TRUE(enabled("View", "Inspect Elements"));
    EXPECT_EQ(state("View", "Inspect Elements").tooltip, "");

    // The device is still live and selected; its being in a separate window is what blocks the
    // start.
    model.popped.ids = {"sim:a"};
    EXPECT_FALSE(enabled("View", "Inspect Elements"));
    EXPECT_EQ(state("View", "Inspect Elements").tooltip, MainMenu::poppedOutTooltip);

    // Running outranks the popped-out reason, which still holds here. Otherwise the person could
    // not switch inspection off again.
    model.inspecting = true;
    MenuItemState running = state("View", "Inspect Elements");
    EXPECT_TRUE(running.enabled);
    EXPECT_TRUE(running.checked);
    EXPECT_EQ(running.tooltip, "");
}

TEST_F(MenuFixture, ChecksFollowTheModesAndTheModel) {
    EXPECT_TRUE(state("View", "Compact").checked);
    EXPECT_FALSE(state("View", "Full Window").checked);
    EXPECT_TRUE(choose("View", "Full Window"));
    // The mode changed in the fixture through the host's setMode callback, and the check mark then
    // follows from the mode callback.
    EXPECT_EQ(mode, WindowMode::full);
    EXPECT_TRUE(state("View", "Full Window").checked);

    // The device frame starts out shown, so the first choice turns it off.
    EXPECT_TRUE(state("View", "Device Frame").checked);
    EXPECT_TRUE(choose("View", "Device Frame"));
    EXPECT_FALSE(state("View", "Device Frame").checked);
    EXPECT_TRUE(choose("View", "Show Touches"));
    EXPECT_TRUE(model.touchesShown);

    model.panes().showsDeveloperTools.set(true);
    EXPECT_FALSE(enabled("Device", "Allow Agents on Simulators and Emulators"));
    // The permission can be changed only once the model has a source of agents; before that the
    // item is visible but disabled.
    model.agentSource = true;
    EXPECT_TRUE(choose("Device", "Allow Agents on Simulators and Emulators"));
    EXPECT_TRUE(state("Device", "Allow Agents on Simulators and Emulators").checked);

    EXPECT_FALSE(enabled("Obrisk Devices", "Check for Updates…")) << "packages update the app";
    EXPECT_TRUE(choose("Obrisk Devices", "Quit Obrisk Devices"));
    EXPECT_EQ(quits, 1);
}

// Several panels share one card: Logs and Inspector both belong to the debug group, so opening one
// replaces the other instead of adding a card.
TEST_F(MenuFixture, PanelItemsOpenAndCloseTheirCardsAndClosePaneClosesTheActiveOne) {
    model.panes().showsDeveloperTools.set(true);
    model.panes().hasLiveDevice.set(true);
    // No card is active yet, so there is nothing to close.
    EXPECT_FALSE(enabled("View", "Close Pane"));
    EXPECT_TRUE(choose("View", "Logs"));
    EXPECT_TRUE(model.panes().isOpen(ToolPanel::logs));
    // Opening a panel also makes its group the active one, which is what Close Pane acts on.
    EXPECT_EQ(model.panes().activeGroup(), PaneGroup::debug);
    EXPECT_FALSE(enabled("View", "Reload Inspector")) << "the debug card shows the logs";
    EXPECT_TRUE(choose("View", "Inspector"));
    EXPECT_TRUE(enabled("View", "Reload Inspector"));
    // Choosing the panel already shown closes the whole card, so the group is asked about below
    // and not the single panel.
    EXPECT_TRUE(choose("View", "Inspector")) << "an open panel's item closes its card";
    EXPECT_FALSE(model.panes().isOpen(PaneGroup::debug));
    EXPECT_TRUE(choose("View", "Agents"));
    EXPECT_TRUE(choose("View", "Close Pane"));
    EXPECT_FALSE(model.panes().isOpen(PaneGroup::agents));
}

// Ten devices, one more than there are number keys, so the last row shows what happens past the
// ninth.
TEST_F(MenuFixture, GoMenuListsDevicesWithNumberKeysAndMarksTheSelectedOne) {
    model.rows = phones(10);
    model.selected = "sim:2";
    // The rows are built from the model's device list at this call, so it has to come after rows
    // is filled.
    menu.rebuildGo();
    const Menu& go = menu.go();
    // Next, previous and a separator make three, plus ten devices. The test stops on a mismatch
    // because fixed positions are read below.
    ASSERT_EQ(go.items.size(), 13u);
    EXPECT_EQ(go.items[0].shortcutGlyphs(), "Ctrl+]");
    EXPECT_EQ(go.items[1].shortcutGlyphs(), "Ctrl+[");
    EXPECT_TRUE(go.items[2].separator);
    for (int index = 0; index < 10; ++index) {
        const MenuItem& row = go.items[3 + index];
        EXPECT_EQ(row.title, "Phone " + std::to_string(index));
        // Rows count from zero and keys from one: row 0 gets Ctrl+1, row 8 gets Ctrl+9 and row 9
        // gets no chord.
        EXPECT_EQ(row.shortcutGlyphs(), index < 9 ? "Ctrl+" + std::to_string(index + 1) : "");
        EXPECT_EQ(menu.validate(row).checked, index == 2);
    }
    // Position 12 is the tenth device, 3 + 9, so a row without a shortcut can still be chosen.
    EXPECT_TRUE(menu.choose(go.items[12]));
    EXPECT_TRUE(model.logged("select sim:9"));
}

// With two or more live devices the step stays among them; with fewer it walks the whole list.
// Both directions wrap at the ends.
TEST_F(MenuFixture, NextAndPreviousDeviceWalkTheLiveDevicesOrElseAll) {
    struct Case {
        const char* name;
        int count;
        std::set<std::string> live;
        std::optional<std::string> selected;
        int step;
        std::optional<std::string> expected; // none: disabled
    };
    // Without a selection the walk counts from the first row: one step on is sim:1, one step back
    // wraps to sim:2. With sim:1 and sim:3 live, a step on from sim:3 wraps to sim:1 and skips the
    // others. With sim:4 alone live among five, the step from it goes to index 5, which wraps to
    // sim:0.
    const Case cases[] = {
        {"one device", 1, {}, "sim:0", 1, std::nullopt},
        {"no selection: next is the second", 3, {}, std::nullopt, 1, "sim:1"},
        {"no selection: previous is the last", 3, {}, std::nullopt, -1, "sim:2"},
        {"two live among five", 5, {"sim:1", "sim:3"}, "sim:3", 1, "sim:1"},
        {"two live, previous", 5, {"sim:1", "sim:3"}, "sim:1", -1, "sim:3"},
        {"one live walks all, wrapping", 5, {"sim:4"}, "sim:4", 1, "sim:0"},
        {"one live walks all, back from the first", 5, {"sim:4"}, "sim:0", -1, "sim:4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.rows = phones(c.count);
        model.live = c.live;
        model.selected = c.selected;
        // Cleared for each case, since a selection logged by an earlier one, such as select sim:1,
        // would satisfy a later case that expects the same device.
        model.log.clear();
        const char* title = c.step > 0 ? "Next Device" : "Previous Device";
        menu.rebuildGo();
        EXPECT_EQ(enabled("Go", title), c.expected.has_value());
        // Enabled and chosen must agree: with a single device there is nowhere to go, so the item
        // is disabled and choosing it is refused.
        EXPECT_EQ(choose("Go", title), c.expected.has_value());
        if (c.expected) {
            EXPECT_TRUE(model.logged("select " + *c.expected));
        }
    }
}

} // namespace
} // namespace obrisk
