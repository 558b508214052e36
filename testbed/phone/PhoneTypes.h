#pragma once

// The plain values of the testbed phone: points and rectangles in points, the element tree that
// describes what is drawn, apps, the status bar and notifications. Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

struct PhonePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PhonePoint&, const PhonePoint&) = default;
};

struct PhoneRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool contains(PhonePoint point) const {
        return point.x >= x && point.x < x + width && point.y >= y && point.y < y + height;
    }
    PhonePoint center() const { return {x + width / 2, y + height / 2}; }
    friend bool operator==(const PhoneRect&, const PhoneRect&) = default;
};

// Quarter turns of the device; the panel itself stays in portrait layout.
enum class PhoneOrientation { portrait, landscapeLeft, portraitUpsideDown, landscapeRight };

enum class PhoneTouchPhase { down, move, up, cancel };
// `back` and `recents` are the navigation keys of an Android phone: back walks out of what is open
// (overlays, the keyboard, a page, then the app itself), recents shows the overview of running apps.
enum class PhoneButton { home, lock, volumeUp, volumeDown, back, recents };
enum class PhoneAppearance { light, dark };

// Element types of the accessibility tree, by their automation numbers.
struct PhoneRole {
    static constexpr std::int64_t other = 0;
    static constexpr std::int64_t application = 2;
    static constexpr std::int64_t group = 3;
    static constexpr std::int64_t window = 4;
    static constexpr std::int64_t alert = 7;
    static constexpr std::int64_t button = 9;
    static constexpr std::int64_t keyboard = 19;
    static constexpr std::int64_t key = 20;
    static constexpr std::int64_t navigationBar = 21;
    static constexpr std::int64_t statusBar = 25;
    static constexpr std::int64_t table = 26;
    static constexpr std::int64_t switchControl = 40;
    static constexpr std::int64_t image = 43;
    static constexpr std::int64_t icon = 44;
    static constexpr std::int64_t scrollView = 46;
    static constexpr std::int64_t staticText = 48;
    static constexpr std::int64_t textField = 49;
    static constexpr std::int64_t textView = 52;
    static constexpr std::int64_t cell = 75;
};

struct PhoneTrait {
    static constexpr std::uint64_t button = 0x1;
    static constexpr std::uint64_t link = 0x2;
    static constexpr std::uint64_t image = 0x4;
    static constexpr std::uint64_t selected = 0x8;
    static constexpr std::uint64_t keyboardKey = 0x20;
    static constexpr std::uint64_t staticText = 0x40;
    static constexpr std::uint64_t notEnabled = 0x100;
    static constexpr std::uint64_t searchField = 0x400;
    static constexpr std::uint64_t header = 0x10000;
};

// One element of what is on screen; frames are in points of the current orientation.
struct PhoneElement {
    std::int64_t automation = 0;
    std::uint64_t traits = 0;
    std::optional<std::string> label;
    std::optional<std::string> value;
    std::optional<std::string> identifier;
    std::optional<std::string> className;
    PhoneRect frame;
    bool enabled = true;
    bool focused = false;
    bool selected = false;
    std::vector<PhoneElement> children;
};

struct PhoneShortcut {
    std::string type;
    std::string title;
    std::string subtitle;
};

struct PhoneAppInfo {
    std::string bundleID;
    std::string displayName;
    std::string version;
    std::string build;
    bool isSystem = false;
    std::vector<PhoneShortcut> shortcuts;
    std::vector<std::string> urlSchemes;
    // An installed app's own screen, as its scene description (JSON); empty for a plain screen.
    std::string scene;
};

// What the status bar shows; each field left empty shows the live value.
struct PhoneStatusBar {
    std::optional<std::string> time = {};
    std::optional<int> batteryPercent = {};
    std::optional<bool> charging = {};
    std::optional<int> wifiBars = {};
    std::optional<int> cellBars = {};
    std::optional<std::string> operatorName = {};
    std::optional<std::string> dataNetwork = {};
};

struct PhoneNotification {
    std::string bundleID;
    std::string title;
    std::string subtitle;
    std::string body;
    // What its poster calls it, so the poster can take it back; empty for none.
    std::string tag = {};
    // The poster's name when it is none of the phone's apps (a system service); the bundle ID
    // otherwise.
    std::string appName = {};
};

// How much a log line matters, in the order every device log knows.
enum class PhoneLogLevel { debug, info, warning, error, fault };

// One line an app writes to the device log. Lines handed over together were written in the same
// moment; a late line was stamped that many milliseconds before it reached the log (a second
// thread of the app whose write lost the race), so it lands after newer ones.
struct PhoneLogLine {
    PhoneLogLevel level = PhoneLogLevel::info;
    std::string message;
    int lateMilliseconds = 0;
};

struct PhoneFrontmost {
    std::string bundleID;
    int pid = 0;
    std::string displayName;
};

} // namespace obrisk::testbed
