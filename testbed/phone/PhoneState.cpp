/*
 * Carries out requests to open apps, walk through pages, type text and raise alerts as changes to
 * the phone's state. Actions that alter what is drawn call changed(), which drops the cached scene
 * so that it must be built anew. Navigation works on the front app's page stack, and leaving a
 * page or an app ends editing first, so the keyboard doesn't outlive its field. Hardware keys
 * enter through hidKey, which passes them on to insertText, deleteBackward, moveCaret or
 * commandKey; these edit the entry of contents.texts that editor.focus names.
 */
#include "PhoneState.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace obrisk::testbed {

namespace {

PhoneAppInfo phoneBuiltIn(const char* bundleID, const char* name, std::vector<PhoneShortcut> shortcuts = {},
                          std::vector<std::string> schemes = {}) {
    PhoneAppInfo app;
    app.bundleID = bundleID;
    app.displayName = name;
    app.version = "18.2";
    app.build = "22C150";
    app.isSystem = true;
    app.shortcuts = std::move(shortcuts);
    app.urlSchemes = std::move(schemes);
    return app;
}

// US keyboard: usage -> (plain, shifted).
struct KeyboardUsage {
    std::uint32_t usage;
    char plain;
    char shifted;
};

// Letters are left out because hidKey computes them from their usage. The array's size must match
// the list: a larger one would add zeroed entries that answer to usage 0.
constexpr std::array<KeyboardUsage, 22> keyboardSymbolUsages{{
    {30, '1', '!'}, {31, '2', '@'}, {32, '3', '#'}, {33, '4', '$'},  {34, '5', '%'}, {35, '6', '^'},
    {36, '7', '&'}, {37, '8', '*'}, {38, '9', '('}, {39, '0', ')'},  {44, ' ', ' '}, {45, '-', '_'},
    {46, '=', '+'}, {47, '[', '{'}, {48, ']', '}'}, {49, '\\', '|'}, {51, ';', ':'}, {52, '\'', '"'},
    {53, '`', '~'}, {54, ',', '<'}, {55, '.', '>'}, {56, '/', '?'},
}};

} // namespace

// chatter reads the member config, not the moved-from argument. This works because config is
// declared before chatter in the struct, and members are initialised in that order.
PhoneState::PhoneState(PhoneConfig given) : config(std::move(given)), chatter(config.host) {
    apps.builtIns = {
        phoneBuiltIn(PhoneApps::settings, "Settings", {}, {"prefs", "app-prefs"}),
        phoneBuiltIn(PhoneApps::notes, "Notes", {{"local.obrisk.testbed.notes.new", "New Note", ""}},
                     {"mobilenotes"}),
        phoneBuiltIn(PhoneApps::catalogue, "Catalogue",
                     {{"local.obrisk.testbed.catalogue.basket", "Basket", "Items you added"}}, {"catalogue"}),
        phoneBuiltIn(PhoneApps::alerts, "Alerts", {}, {"alerts"}),
        phoneBuiltIn(PhoneApps::chatter, "Chatter", {}, {"chatter"}),
        phoneBuiltIn(PhoneApps::checkout, "Checkout", {}, {"checkout"}),
        phoneBuiltIn(PhoneApps::safari, "Safari", {}, {"http", "https"}),
        phoneBuiltIn(PhoneApps::network, "Network Demo"),
    };
    contents.switches = {{"settings.airplane", false}, {"settings.wifi", true},  {"settings.bluetooth", true},
                         {"settings.dark", false},     {"settings.bold", false}, {"notes.pinned", false}};
}

// Swaps the sides when the phone lies on its side: a config of 390 by 844 gives 844 by 390 in
// landscape. The origin stays at 0, 0.
PhoneRect PhoneState::bounds() const {
    return landscape() ? PhoneRect{0, 0, config.height, config.width}
                       : PhoneRect{0, 0, config.width, config.height};
}

bool PhoneState::landscape() const {
    return device.orientation == PhoneOrientation::landscapeLeft ||
           device.orientation == PhoneOrientation::landscapeRight;
}

PhoneStyle PhoneState::style() const {
    PhoneStyle made;
    made.dark = device.appearance == PhoneAppearance::dark;
    made.fontScale = phoneFontScale(device.contentSize);
    made.highContrast = device.contrast;
    return made;
}

void PhoneState::log(const std::string& bundleID, const std::string& message) {
    if (config.host) {
        config.host->log(bundleID, message);
    }
}

// ---- apps ----

void PhoneState::open(const std::string& bundleID) {
    // An unknown bundle ID changes nothing, not even the open panels.
    if (!apps.find(bundleID)) {
        return;
    }
    // An app that already runs keeps its process and its pages. A new one is entered in running
    // only after the host gave a positive pid, so a failed start, or a phone without a host,
    // leaves the front app as it was.
    if (!apps.running.contains(bundleID)) {
        int pid = config.host ? config.host->startApp(bundleID) : 0;
        if (pid <= 0) {
            log("", "Couldn't start " + bundleID + ".");
            return;
        }
        apps.running[bundleID].pid = pid;
    }
    // Opening the app that is already in front keeps its field focused.
    if (apps.front != bundleID) {
        endEditing();
    }
    apps.front = bundleID;
    // Erasing before inserting keeps an app in the list once, with the latest at the front:
    // opening B with A, B, C listed gives B, A, C.
    std::erase(apps.recents, bundleID);
    apps.recents.insert(apps.recents.begin(), bundleID);
    overlays.closePanels();
    changed();
}

// The app stays in apps.running with its pages, so opening it again returns to where it was.
void PhoneState::goHome() {
    endEditing();
    apps.front.reset();
    overlays.closePanels();
    changed();
}

// Does nothing on the home screen. Forgetting the page's stored scroll offset keeps a page visited
// before from opening halfway down.
void PhoneState::push(const std::string& next) {
    if (auto* current = apps.frontApp()) {
        endEditing();
        current->pages.push_back(next);
        current->scroll.erase(next);
        changed();
    }
}

// The first page is never removed, so an app in front keeps a page to show.
void PhoneState::pop() {
    if (auto* current = apps.frontApp(); current && current->pages.size() > 1) {
        endEditing();
        current->pages.pop_back();
        changed();
    }
}

void PhoneState::back() {
    if (device.screenOff || alertShown()) {
        return; // an alert waits for one of its buttons
    }
    // Each press undoes one layer and returns, so the order of these checks is the order in which
    // things close. With a panel open over a focused field, the first press closes the panel and
    // the second ends editing.
    if (overlays.switcher || overlays.notificationCenter || overlays.quickActionsFor) {
        overlays.closePanels();
        changed();
        return;
    }
    if (editor.focus) {
        endEditing();
        changed();
        return;
    }
    auto* current = apps.frontApp();
    if (!current) {
        return;
    }
    if (current->pages.size() > 1) {
        pop();
        return;
    }
    goHome();
}

// False means an unknown app, a type the app doesn't list, or an app that couldn't be started.
bool PhoneState::runShortcut(const std::string& bundleID, const std::string& type) {
    auto found = apps.find(bundleID);
    if (!found) {
        return false;
    }
    for (const auto& shortcut : found->shortcuts) {
        if (shortcut.type == type) {
            open(bundleID);
            // open() reports no result, so the front app tells whether it worked.
            if (apps.front != bundleID) {
                return false;
            }
            if (bundleID == PhoneApps::notes) {
                // Both texts are emptied before the title gets the focus, because focusField turns
                // shift on only for an empty text.
                contents.texts["notes.title"].clear();
                contents.texts["notes.body"].clear();
                focusField("notes.title");
            } else if (bundleID == PhoneApps::catalogue) {
                push("basket");
            }
            log(bundleID, "Ran quick action " + type);
            return true;
        }
    }
    return false;
}

// ---- editing ----

void PhoneState::focusField(const std::string& key) {
    // Focusing the same field again keeps its caret and selection; a different one starts with the
    // caret after its last byte and nothing selected.
    if (editor.focus != key) {
        editor.caret = contents.texts[key].size();
        editor.selection.reset();
    }
    editor.focus = key;
    editor.symbols = false;
    editor.shift = contents.texts[key].empty();
    changed();
}

// Text, caret and selection are left alone; since the focus is now empty, the next focusField
// resets the last two.
void PhoneState::endEditing() {
    if (editor.focus) {
        editor.focus.reset();
        changed();
    }
}

void PhoneState::insertText(const std::string& text) {
    if (!editor.focus) {
        return;
    }
    bool multiline = *editor.focus == "notes.body";
    std::string inserted = text;
    std::replace(inserted.begin(), inserted.end(), '\r', '\n');
    // A line break ends editing in a one-line field, after what came before it.
    bool ends = !multiline && inserted.find('\n') != std::string::npos;
    // Typing "ab\ncd" into the title inserts "ab", drops the rest and ends editing. A lone line
    // break leaves nothing to insert and just ends editing.
    if (ends) {
        inserted.resize(inserted.find('\n'));
    }
    if (!inserted.empty()) {
        editor.insert(contents.texts[*editor.focus], inserted);
    }
    if (ends) {
        endEditing();
        return;
    }
    // Shift holds for one insertion, so only the first letter of an empty field comes out as a
    // capital.
    editor.shift = false;
    changed();
}

void PhoneState::deleteBackward() {
    if (!editor.focus) {
        return;
    }
    editor.deleteBackward(contents.texts[*editor.focus]);
    changed();
}

// Needs a focused field, as it reads the focus without a check; hidKey makes that check before
// calling. The same holds for commandKey.
void PhoneState::moveCaret(std::uint32_t arrowUsage) {
    editor.moveCaret(contents.texts[*editor.focus], arrowUsage);
    changed();
}

void PhoneState::commandKey(std::uint32_t usage) {
    std::string& text = contents.texts[*editor.focus];
    switch (usage) {
    case PhoneEditor::usageA:
        editor.selectAll(text);
        changed();
        return;
    case PhoneEditor::usageC:
        // Without a selection, copy and cut leave the pasteboard as it was. Copy alters nothing on
        // screen and so keeps the scene.
        if (editor.selection) {
            device.pasteboard = editor.selected(text);
        }
        return;
    case PhoneEditor::usageX:
        if (editor.selection) {
            device.pasteboard = editor.selected(text);
            editor.deleteSelection(text);
            changed();
        }
        return;
    case PhoneEditor::usageV:
        if (!device.pasteboard.empty()) {
            // Pasting follows the rules for typed text, so a line break in the pasteboard ends
            // editing in a one-line field.
            insertText(device.pasteboard);
        }
        return;
    default:
        return;
    }
}

void PhoneState::hidKey(std::uint32_t usage, bool down) {
    // Modifiers are followed on press and release, and before the focus check, so that one
    // released after editing ended doesn't stay held.
    if (usage == 225 || usage == 229) {
        editor.hardwareShift = down;
        return;
    }
    if (usage == 227 || usage == 231) {
        editor.hardwareCommand = down;
        return;
    }
    if (!down || !editor.focus) {
        return;
    }
    // Comes before the typing branches, so that a letter pressed with Command isn't also inserted.
    if (editor.hardwareCommand) {
        commandKey(usage);
        return;
    }
    if (usage >= 79 && usage <= 82) {
        moveCaret(usage);
        return;
    }
    if (usage >= 4 && usage <= 29) {
        // Usages 4 to 29 run from a to z in order: usage 8 gives 'a' + 4, which is 'e'.
        char letter = static_cast<char>('a' + (usage - 4));
        insertText(std::string(1, editor.hardwareShift ? static_cast<char>(std::toupper(letter)) : letter));
        return;
    }
    switch (usage) {
    case 40:
        insertText("\n");
        return;
    case 41:
        endEditing();
        return;
    case 42:
        deleteBackward();
        return;
    case 43:
        return;
    default:
        break;
    }
    // A usage that isn't in the table either has no effect.
    for (const auto& key : keyboardSymbolUsages) {
        if (key.usage == usage) {
            insertText(std::string(1, editor.hardwareShift ? key.shifted : key.plain));
            return;
        }
    }
}

// ---- overlays ----

void PhoneState::showAlert(PhoneAlert shown) {
    endEditing();
    overlays.alert = std::move(shown);
    // The alert belongs to the app in front now, and alertShown() holds only while that app is in
    // front. Raised on the home screen, it has an empty owner and shows there. A new alert
    // replaces the one before it.
    overlays.alertOwner = apps.front;
    overlays.quickActionsFor.reset();
    changed();
}

} // namespace obrisk::testbed
