#pragma once

// The phone's state and the builders of its screens; private to the phone library.

#include "Phone.h"
#include "PhoneScene.h"
#include "PhoneStyle.h"

#include <QImage>

#include <deque>
#include <map>
#include <memory>
#include <set>

namespace obrisk::testbed {

// Built-in apps.
namespace PhoneApps {
inline constexpr const char* springBoard = "com.apple.springboard";
inline constexpr const char* settings = "com.apple.Preferences";
inline constexpr const char* notes = "com.apple.mobilenotes";
inline constexpr const char* safari = "com.apple.mobilesafari";
inline constexpr const char* catalogue = "local.obrisk.testbed.Catalogue";
inline constexpr const char* alerts = "local.obrisk.testbed.Alerts";
inline constexpr const char* chatter = "local.obrisk.testbed.Chatter";
inline constexpr const char* checkout = "local.obrisk.testbed.Checkout";
inline constexpr const char* network = "local.obrisk.testbed.network";
} // namespace PhoneApps

struct PhoneAlertButton {
    std::string title;
    bool destructive = false;
    bool preferred = false;
    std::function<void()> action;
};

struct PhoneAlert {
    std::string title;
    std::string message;
    std::vector<PhoneAlertButton> buttons;
};

// One control of an installed app's scene description.
struct PhoneSceneItem {
    std::string kind; // text, button, field, switch, list
    std::string id;
    std::string text; // text: its text; button: its title; field: placeholder; switch: label; list: row title
    bool on = false; // switch
    int count = 0; // list rows
    std::string setTarget; // button action: set the text of this item...
    std::string setText; // ...to this
    std::optional<PhoneAlert> alert;
    std::string logLine;
};

struct PhoneSceneApp {
    std::string title;
    std::vector<PhoneSceneItem> items;
};

struct PhoneRunningApp {
    int pid = 0;
    std::vector<std::string> pages{"root"};
    std::map<std::string, double> scroll;
};

struct PhoneBanner {
    PhoneNotification notification;
    Phone::Clock::time_point until;
};

struct PhoneTouchState {
    bool active = false;
    PhonePoint start;
    PhonePoint last;
    Phone::Clock::time_point began;
    bool moved = false;
    bool longPressed = false;
    bool fromBottomEdge = false;
    std::string pressedKey;
    std::function<void()> tap;
    std::function<void()> longPress;
    std::string scrollKey;
    double scrollStart = 0;
    double scrollMax = 0;
};

// The Chatter app writes to the device log while its process runs: `rate` lines a second at
// `level`, and on demand a burst of many lines in one moment.
struct PhoneChatter {
    static constexpr int maximumRate = 1000;
    static constexpr int maximumBurst = 20000;

    int rate = 0;
    PhoneLogLevel level = PhoneLogLevel::info;
    // When the next steady line is due; none while nothing is written.
    std::optional<std::chrono::steady_clock::time_point> next;
    std::int64_t steady = 0; // steady lines written
    std::int64_t bursts = 0;
};

struct Phone::Impl {
    explicit Impl(Config config);

    Config config;
    // Device state.
    PhoneOrientation orientation = PhoneOrientation::portrait;
    PhoneAppearance appearance = PhoneAppearance::light;
    std::string contentSize = "large";
    bool contrast = false;
    PhoneStatusBar statusBar;
    bool screenOff = false;
    std::string pasteboard;
    int volume = 8;

    // Apps.
    std::vector<PhoneAppInfo> builtIns;
    std::vector<PhoneAppInfo> installed;
    std::map<std::string, PhoneSceneApp> scenes;
    std::map<std::string, PhoneRunningApp> running;
    std::optional<std::string> front;
    std::vector<std::string> recents;

    // App contents.
    std::map<std::string, bool> switches;
    std::map<std::string, std::string> texts; // field and label texts by key
    std::set<int> basket;
    std::string alertAnswer;
    int networkRequests = 0; // taps of the network demo's button
    std::string safariURL = "https://example.com";
    PhoneChatter chatter;

    // Editing.
    std::optional<std::string> focus; // key of the focused field
    bool shift = false;
    bool capsNext = true;
    bool symbols = false;
    bool hardwareShift = false;
    bool hardwareCommand = false;
    // Where typing goes in the focused field (a byte offset on a character boundary), and what is
    // selected there ([first, second), when anything is).
    std::size_t caret = 0;
    std::optional<std::pair<std::size_t, std::size_t>> selection;

    // System overlays.
    // A system alert belongs to the app in front when it was raised: it hides while another app or
    // the home screen is shown and comes back with its app, and goes when its app ends.
    std::optional<PhoneAlert> alert;
    std::optional<std::string> alertOwner;
    std::deque<PhoneBanner> banners;
    std::vector<PhoneNotification> notificationCenterItems;
    bool notificationCenter = false;
    bool switcher = false;
    std::optional<std::string> quickActionsFor;
    PhoneRect quickActionsAnchor;
    std::optional<Clock::time_point> lastHomePress;

    PhoneTouchState touch;

    bool dirty = true;
    std::optional<PhoneNode> scene;

    // ---- helpers (Phone.cpp) ----
    Clock::time_point now() const { return config.now ? config.now() : Clock::now(); }
    PhoneRect bounds() const;
    bool landscape() const;
    PhoneStyle style() const;
    void changed() {
        dirty = true;
        scene.reset();
    }
    const PhoneNode& currentScene();
    std::optional<PhoneAppInfo> app(const std::string& bundleID) const;
    void open(const std::string& bundleID);
    void goHome();
    void push(const std::string& page);
    void pop();
    PhoneRunningApp* frontApp();
    std::string page() const;
    void focusField(const std::string& key);
    void endEditing();
    void insertText(const std::string& text);
    void deleteBackward();
    // The caret, kept inside the focused field's text.
    std::size_t caretIn(const std::string& text) const { return std::min(caret, text.size()); }
    // Removes the selection, if any; the caret goes where it began.
    bool deleteSelection();
    void moveCaret(std::uint32_t arrowUsage);
    // What a hardware keyboard's Command shortcut does (select all, copy, cut, paste).
    void commandKey(std::uint32_t usage);
    void showAlert(PhoneAlert alert);
    bool alertShown() const { return alert && front == alertOwner; }
    bool runShortcut(const std::string& bundleID, const std::string& type);
    void log(const std::string& bundleID, const std::string& message);
    // ---- Chatter (Phone.cpp) ----
    bool chatterRunning() const { return running.contains(PhoneApps::chatter); }
    void setChatter(int rate, PhoneLogLevel level);
    // `lines` lines at `level` in one moment; interleaved, every second line comes from a second
    // thread whose write arrives a millisecond late.
    void chatterBurst(int lines, PhoneLogLevel level, bool interleaved);
    // Writes the steady lines due by now.
    void chatterAdvance(Clock::time_point now);
    // chatter://set?rate=<lines a second>&level=<name> and chatter://burst?lines=<n>&level=<name>
    // [&interleaved=1]; false for anything else.
    bool chatterCommand(const std::string& url);

    // ---- scene (PhoneScreens.cpp) ----
    PhoneNode build();
    PhoneNode statusBarNode(const PhoneRect& bounds);
    PhoneNode homeScreen(const PhoneRect& bounds);
    PhoneNode appScreen(const PhoneRect& bounds);
    PhoneNode settingsScreen(const PhoneRect& content);
    PhoneNode notesScreen(const PhoneRect& content);
    PhoneNode catalogueScreen(const PhoneRect& content);
    PhoneNode alertsScreen(const PhoneRect& content);
    PhoneNode chatterScreen(const PhoneRect& content);
    PhoneNode networkScreen(const PhoneRect& content);
    PhoneNode checkoutScreen(const PhoneRect& content);
    PhoneNode safariScreen(const PhoneRect& content);
    PhoneNode sceneScreen(const PhoneRect& content, const std::string& bundleID);
    PhoneNode navigationBar(const PhoneRect& bounds, const std::string& title, const std::string& back);
    PhoneNode alertNode(const PhoneRect& bounds);
    PhoneNode bannerNode(const PhoneRect& bounds);
    PhoneNode notificationCenterNode(const PhoneRect& bounds);
    PhoneNode switcherNode(const PhoneRect& bounds);
    PhoneNode quickActionsNode(const PhoneRect& bounds);
    PhoneNode homeIndicator(const PhoneRect& bounds, bool system);
    // Whether the front app's list has scrolled further than `distance`.
    bool scrolledPast(const std::string& key, double distance);
    // A vertical list of `rows` of `rowHeight`, scrolled by its offset; `row` builds row i.
    PhoneNode scroller(const std::string& key, const PhoneRect& frame, double contentHeight,
                       const std::function<void(PhoneNode&, double top)>& fill);
    PhoneNode textField(const std::string& key, const PhoneRect& frame, const std::string& placeholder,
                        bool multiline);
    PhoneNode switchRow(const std::string& key, const PhoneRect& frame, const std::string& label,
                        std::function<void(bool)> onChange = {});
    PhoneNode chevronRow(const std::string& key, const PhoneRect& frame, const std::string& label,
                         const std::string& value, std::function<void()> tap);

    // ---- keyboard (PhoneKeyboard.cpp) ----
    double keyboardHeight() const;
    PhoneNode keyboardNode(const PhoneRect& bounds);
    void hidKey(std::uint32_t usage, bool down);
};

// "debug", "info", "warning", "error", "fault" and back; nothing for another name.
std::optional<PhoneLogLevel> phoneLogLevel(const std::string& name);
std::string phoneLogLevelName(PhoneLogLevel level);

// "extra-large" as a person reads it: "Extra Large".
std::string phoneCategoryName(const std::string& category);

// Reads an installed app's scene description (JSON); an unreadable one gives an empty scene.
PhoneSceneApp phoneParseScene(const std::string& json, const std::string& fallbackTitle);

// Elements of a scene: the accessible nodes of one owner, as a tree.
std::vector<PhoneElement> phoneElements(const PhoneNode& node, bool system);

} // namespace obrisk::testbed
